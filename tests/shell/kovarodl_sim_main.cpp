// The whole program pointed at a service simulator on this machine: KOVARODL_SIM_PORT names its
// port. KOVARODL_SIM_CLICK=1 presses "Pobierz" once the window is up, as a user would, and
// KOVARODL_SIM_PAGE=N shows the page N (for screenshots). Lets the suites run the real program
// against the simulator.
#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "shell/main_window.h"
#include "shell/program_main.h"
#include "tests/support/sim_downloads.h"
#include "tests/support/window_controls.h"

namespace {
void ClickWhenShown() {
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TMainForm*>(widget);
      if (form == nullptr) continue;
      if (qEnvironmentVariable("KOVARODL_SIM_CLICK") == QLatin1String("1"))
        Control<QPushButton>(form, "DownloadBtn")->click();
      if (qEnvironmentVariableIsSet("KOVARODL_SIM_PAGE"))
        Control<QTabWidget>(form, "PageControl1")
            ->setCurrentIndex(qEnvironmentVariableIntValue("KOVARODL_SIM_PAGE"));
    }
  });
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(ClickWhenShown)

int main(int argc, char** argv) {
  const char* port = std::getenv("KOVARODL_SIM_PORT");
  return ProgramMain(
      argc, argv,
      sim_downloads::Settings(static_cast<std::uint16_t>(std::atoi(port ? port : "1"))));
}
