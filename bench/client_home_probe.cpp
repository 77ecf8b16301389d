// Loaded into the client by client_home_bench through GTK_MODULES: notes the end of the first
// frame that drew the signed-in home's connection hero, and the process's resident memory two
// seconds later; writes both, with the time since the exec the bench's launcher noted (and when
// its window mapped, when it accepted the first-run disclosure and when the first frame showed
// the automatic sign-in running), to the file the bench names, and ends the client.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/gtk_process.h"

namespace {

constexpr char kHeroKey[] = "home.connectionHero";
// A throwaway vault makes every run a first run: the data-use disclosure comes first, and the
// probe accepts it as soon as it is on screen, as a person does (without the person's pause).
constexpr char kAcceptDisclosureKey[] = "onboarding.acceptVpnDisclosure";
// The developer sign-in button of the first-run screens is disabled only while that sign-in runs
// (nobody starts a browser sign-in here), so a frame with it disabled shows the automatic sign-in
// under way: the screens start it by themselves a fixed while after they are first shown.
constexpr char kDevSignInKey[] = "onboarding.quickDevSignIn";
constexpr guint kSettleMs = 2000;

struct Probe {
  gint64 execUs = 0;
  std::string result;
  bool heroDrawn = false;
  gint64 paintedUs = 0;
  gint64 mappedUs = 0;      // when the first window mapped
  gint64 disclosureUs = 0;  // when the disclosure was accepted
  gint64 signInUs = 0;      // the first frame that showed the automatic sign-in running
};

Probe& probe() {
  static Probe p;
  return p;
}

gboolean report(gpointer) {
  Probe& p = probe();
  if (FILE* out = std::fopen(p.result.c_str(), "w")) {
    auto sinceExec = [&p](gint64 us) { return us == 0 ? 0.0 : (us - p.execUs) / 1000.0; };
    std::fprintf(out, "%.3f %.1f %.3f %.3f %.3f\n", sinceExec(p.paintedUs), bench::residentMib(),
                 sinceExec(p.disclosureUs), sinceExec(p.mappedUs), sinceExec(p.signInUs));
    std::fclose(out);
  }
  // The measurement is over; make run sees the client end and clears its run.
  _exit(0);
}

GtkWidget* buttonIn(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = buttonIn(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  return found;
}

void onAfterPaint(GdkFrameClock*, gpointer window) {
  Probe& p = probe();
  if (p.disclosureUs == 0 && !p.heroDrawn) {
    GtkWidget* accept = bench::findByName(GTK_WIDGET(window), kAcceptDisclosureKey);
    GtkWidget* button = accept != nullptr ? buttonIn(accept) : nullptr;
    if (button != nullptr && gtk_widget_get_mapped(button)) {
      p.disclosureUs = g_get_monotonic_time();
      g_idle_add(
          [](gpointer b) -> gboolean {
            gtk_button_clicked(GTK_BUTTON(b));
            return G_SOURCE_REMOVE;
          },
          button);
    }
  }
  if (p.disclosureUs != 0 && p.signInUs == 0 && !p.heroDrawn) {
    GtkWidget* devSignIn = bench::findByName(GTK_WIDGET(window), kDevSignInKey);
    GtkWidget* button = devSignIn != nullptr ? buttonIn(devSignIn) : nullptr;
    if (button != nullptr && gtk_widget_get_mapped(button) && !gtk_widget_is_sensitive(button)) {
      p.signInUs = g_get_monotonic_time();
    }
  }
  if (!p.heroDrawn || p.paintedUs != 0) return;
  p.paintedUs = g_get_monotonic_time();
  g_timeout_add(kSettleMs, &report, nullptr);
}

gboolean onHeroDraw(GtkWidget*, cairo_t*, gpointer) {
  probe().heroDrawn = true;
  return FALSE;
}

// Before each frame of a window: once the hero is on screen, its draw is watched (GTK 3 emits
// a widget's draw signal only while a handler is connected).
void onLayout(GdkFrameClock*, gpointer window) {
  GtkWidget* hero = bench::findByName(GTK_WIDGET(window), kHeroKey);
  if (hero == nullptr || g_object_get_data(G_OBJECT(hero), "client-home-probe") != nullptr) return;
  g_object_set_data(G_OBJECT(hero), "client-home-probe", GINT_TO_POINTER(1));
  g_signal_connect(hero, "draw", G_CALLBACK(&onHeroDraw), nullptr);
}

gboolean onMapEvent(GtkWidget*, GdkEvent*, gpointer) {
  if (probe().mappedUs == 0) probe().mappedUs = g_get_monotonic_time();
  return FALSE;
}

gboolean onMap(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  // A window is realized by the time it maps, so it has its frame clock.
  if (GTK_IS_WINDOW(object) && g_object_get_data(object, "client-home-probe") == nullptr) {
    g_object_set_data(object, "client-home-probe", GINT_TO_POINTER(1));
    // As the hello window is timed: to the map event, when the display has mapped it.
    g_signal_connect(object, "map-event", G_CALLBACK(&onMapEvent), nullptr);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(object));
    if (clock != nullptr) {
      g_signal_connect(clock, "layout", G_CALLBACK(&onLayout), object);
      g_signal_connect(clock, "after-paint", G_CALLBACK(&onAfterPaint), object);
    }
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* exec = std::getenv("VANTORELL_BENCH_EXEC_US");
  const char* result = std::getenv("VANTORELL_BENCH_RESULT");
  if (exec == nullptr || result == nullptr) return;
  probe().execUs = std::atoll(exec);
  probe().result = result;
  // Modules load before any widget exists: the class, and with it its signals, is made here.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &onMap, nullptr, nullptr);
}
