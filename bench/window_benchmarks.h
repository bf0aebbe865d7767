#pragma once

#include "app/start_up.h"
#include "config/Config.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// The main() of the benchmarks that show the program's windows: a
// configuration and state of the run's own (child processes inherit them),
// no places remembered, so that every window measured starts on the first
// page, and `fixtures` pointing at a scratch directory while they run.
inline int run_window_benchmarks(int argc, char **argv, QTemporaryDir *&fixtures) {
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QTemporaryDir state_home;
    qputenv("XDG_STATE_HOME", state_home.path().toLocal8Bit());
    QTemporaryDir dir;
    fixtures = &dir;
    set_application_attributes();
    QApplication app(argc, argv);
    Config::get_instance()->set_tmp_value("Settings/remember_position", false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtures = nullptr;
    return 0;
}
