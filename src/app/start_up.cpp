#include "app/start_up.h"

#include "app/Viewer.h"
#include "config/Config.h"
#include "integration/Download.h"
#include "integration/single_instance.h"

#include <QApplication>
#include <QProcess>
#include <QStringList>

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

enum { write_default_config_option = 256 };

const option long_options[] = {
    {"url", no_argument, nullptr, 'u'},
    {"page", required_argument, nullptr, 'p'},
    {"fullscreen", no_argument, nullptr, 'f'},
    {"quit", required_argument, nullptr, 'q'},
    {"single-instance", required_argument, nullptr, 's'},
    {"write-default-config", required_argument, nullptr, write_default_config_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

void print_line(const char *line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every further document gets a process of its own, with the options that
// follow it; the outcome is not ours to report.
void hand_over_further_documents(int argc, char **argv, int first_document) {
    QStringList arguments;
    for (int i = first_document + 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QProcess::startDetached(QString::fromLocal8Bit(argv[0]), arguments);
}

}  // namespace

void print_help(const char *program_name) {
    print_line("Usage:");
    std::printf("  %s ([OPTIONS] FILE|(-u URL))*\n", program_name);
    std::fflush(stdout);
    print_line("");
    print_line("Options:");
    print_line("  -u, --url                         Open a URL instead of a local file");
    print_line("  -p, --page NUM                    Start showing page NUM");
    print_line("  -f, --fullscreen                  Start in fullscreen mode");
    print_line("  -q, --quit true|false             Quit on initialization failure");
    print_line("  -s, --single-instance true|false  Whether to have a single instance per file");
    print_line(
        "  --write-default-config FILE       Write the default configuration to FILE and exit");
    print_line("  -v, --version                     Print version information and exit");
    print_line("  -h, --help                        Print this help and exit");
}

int start_page_from_argument(const char *text) {
    // strtol reads the same leading number atoi does; only the range differs.
    errno = 0;
    long long number = std::strtoll(text, nullptr, 10);
    if (number > INT_MAX)
        number = INT_MAX;
    if (number < INT_MIN)
        number = INT_MIN;
    long long page = number - 1;
    return page < INT_MIN ? INT_MIN : int(page);
}

void set_application_attributes() {
    // Every widget is painted in software. An OpenGL-capable window would
    // cost a GLX visual search each time one is created (about 3 ms of the
    // window's start under Xvfb) and buys nothing here.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

int run_morvalen(int argc, char **argv) {
    set_application_attributes();
    // Takes its own options (-stylesheet, -platform, …) out of argv first.
    auto app = std::make_unique<QApplication>(argc, argv);
    Config *config = Config::get_instance();

    bool url = false;
    int c;
    while ((c = getopt_long(argc, argv, "+up:fq:hs:v", long_options, nullptr)) != -1) {
        switch (c) {
            case 'u':
                url = true;
                break;
            case 'p':
                config->set_tmp_value("start_page", start_page_from_argument(optarg));
                break;
            case 'f':
                config->set_tmp_value("fullscreen", true);
                break;
            case 'q':
                config->set_tmp_value("Settings/quit_on_init_fail", QString::fromLocal8Bit(optarg));
                break;
            case 's':
                config->set_tmp_value("Settings/single_instance_per_file",
                                      QString::fromLocal8Bit(optarg));
                break;
            case write_default_config_option: {
                QString error;
                if (!Config::write_defaults(optarg, &error)) {
                    std::fprintf(stderr, "failed to write %s: %s\n", optarg,
                                 error.toLocal8Bit().constData());
                    return 1;
                }
                return 0;
            }
            case 'h':
                print_help(argv[0]);
                return 0;
            case 'v':
                print_line("morvalen version " MORVALEN_VERSION);
                return 0;
            default:
                // getopt_long has already printed its diagnostic.
                return 1;
        }
    }

    if (optind < argc - 1)
        hand_over_further_documents(argc, argv, optind);

    // Lives until the window is gone: a downloaded document stays on disk as
    // long as it is shown.
    Download download;
    QString file;
    if (optind >= argc) {
        if (config->get_most_current_value("Settings/quit_on_init_fail").toBool()) {
            print_help(argv[0]);
            return 1;
        }
    } else if (url) {
        file = download.load(QString::fromLocal8Bit(argv[optind]));
        if (file.isNull()) {
            return 1;
        }
    } else {
        file = QString::fromLocal8Bit(argv[optind]);
    }

    if (config->get_most_current_value("Settings/single_instance_per_file").toBool() &&
        activate_existing_instance(file)) {
        return 0;
    }

    if (app->styleSheet().isEmpty())
        app->setStyleSheet(config->get_value("Settings/stylesheet").toString());

    int code = 1;
    {
        Viewer viewer(file);
        if (viewer.is_valid()) {
            viewer.show();
            dbus_init(&viewer);
            code = app->exec();
        }
    }
    return code;
}
