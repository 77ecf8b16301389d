#pragma once

// The client's async core: one loop, eager shared futures, streams, timers and worker offload.
#include "base/async/call_as_future.h"
#include "base/async/clock.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "base/async/generation.h"
#include "base/async/offload.h"
#include "base/async/serial_queue.h"
#include "base/async/single_flight.h"
#include "base/async/stream.h"
#include "base/async/timer.h"
