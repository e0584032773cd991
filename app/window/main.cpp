// quorvel: the window program. Reads its command line before the window exists, so that --help
// and --version need no display; shows the main window; reports or checks the files it was given
// once the settings are loaded; and runs the event loop until the window is closed.
#include <QApplication>
#include <QMetaObject>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/file_layer.h"
#include "app/window/chksum_u.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_output_error = 1;
constexpr int exit_usage = 2;

constexpr const char* usage_text =
    "Usage: quorvel [FILE]...\n"
    "  or:  quorvel --check [SUMFILE]\n"
    "Open the Quorvel window, the file check sum calculator. Each FILE given is reported\n"
    "in the window once it has read its settings, all of them as one run, in the order\n"
    "given, with the check sums ticked there; Escape stops the run as it stops \"Calc\".\n"
    "\n"
    "      --check        check the files that SUMFILE lists, as \"Check a sum file...\"\n"
    "                     does; without SUMFILE, ask for it\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "A FILE whose name begins with '-' goes after '--'. Qt's own options (-platform,\n"
    "-style, ...) are not read from the command line, where they could take a file's name;\n"
    "its environment variables (QT_QPA_PLATFORM, QT_STYLE_OVERRIDE, ...) are.\n"
    "\n"
    "Exit status: 0 once the window is closed, 2 for a usage error.\n";

// What the command line asks for. Names are argv's bytes as they stand, so that a name which is
// not valid UTF-8 reaches the file layer whole.
struct Arguments {
  bool help = false;
  bool version = false;
  bool check = false;
  std::vector<std::string> files;
};

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "quorvel: %s\nTry 'quorvel --help' for more information.\n", problem.c_str());
  return exit_usage;
}

// Empty when the arguments are sound, else the problem to tell.
std::optional<std::string> read_arguments(int argc, char* argv[], Arguments& arguments) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_files || arg.size() < 2 || arg[0] != '-')
      arguments.files.emplace_back(arg);
    else if (arg == "--")
      only_files = true;
    else if (arg == "-h" || arg == "--help")
      arguments.help = true;
    else if (arg == "--version")
      arguments.version = true;
    else if (arg == "--check")
      arguments.check = true;
    else
      return "unknown option '" + std::string(arg) + "'";
  }
  if (arguments.check && arguments.files.size() > 1) return "--check takes one sum file";
  return std::nullopt;
}

int print(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? exit_ok : exit_output_error;
}

// A hook for the suite, which starts the program as a file manager does and must see what the
// window showed: when QUORVEL_TEST_REPORT names a file, the window writes its report text there
// (the bytes "Save report as..." writes) once the runs the command line asked for have ended,
// and the program ends without saving the settings. The file appears whole, by a rename, so that
// a caller that did not start the program itself can wait for it.
void report_to_file_when_done(TCS_Main& window) {
  const QByteArray file = qgetenv("QUORVEL_TEST_REPORT");
  if (file.isEmpty()) return;
  QObject::connect(&window, &TCS_Main::RunFinished, &window, [&window, file] {
    const std::string name = file.toStdString();
    std::ofstream out(name + ".part", std::ios::binary | std::ios::trunc);
    out << window.ReportText();
    out.close();
    const bool written = out && std::rename((name + ".part").c_str(), name.c_str()) == 0;
    QCoreApplication::exit(written ? exit_ok : exit_output_error);
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  Arguments arguments;
  if (const auto problem = read_arguments(argc, argv, arguments)) return usage_error(*problem);
  if (arguments.help) return print(usage_text);
  if (arguments.version) return print("quorvel " QUORVEL_VERSION "\n");

  // Qt sees the program's name only: it would take any argument that looks like one of its own
  // options, a file's name after "--" included.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication application(qt_argc, qt_argv);
  PosixFileLayer files;
  TCS_Main window(files);
  CS_Main = &window;
  // Showing the window loads the settings, which choose the check sums of the first run.
  window.show();
  if (arguments.check || !arguments.files.empty()) {
    report_to_file_when_done(window);
    // Started from the event loop, so that the window is drawn before its first file.
    QMetaObject::invokeMethod(
        &window,
        [&window, &arguments] {
          if (!arguments.check)
            window.ReportFiles(std::move(arguments.files));
          else if (arguments.files.empty())
            window.CheckSumFileClick();
          else
            window.CheckSumFile(arguments.files.front());
        },
        Qt::QueuedConnection);
  }
  return application.exec();
}
