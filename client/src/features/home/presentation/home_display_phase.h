#pragma once

namespace clientcore::home {

// What the home screen's connection block shows. The start-up frame needs only the connecting
// phase; the home screen brings its other phases.
enum class HomeDisplayPhase { connecting };

}  // namespace clientcore::home
