// velorin's own options, --help and --version.
#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace {

constexpr const char* kProgram = "velorin";

// Qt's parser names the program from the application object, which does not exist yet.
std::string usageAndOptions(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const qsizetype firstLineEnd = text.indexOf('\n');
    text.replace(0, firstLineEnd, QString("Usage: %1 [options]").arg(kProgram));
    return text.toStdString();
}

// The options every Qt program on Linux takes (QGuiApplication's, QApplication's and the X11
// platform's), which Qt removes from the arguments once the application object exists.
const char* const kQtOptionsWithValue[] = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "session",       "display",
    "geometry",      "title",
    "icon",          "name",
    "visual",        "style",
    "stylesheet",
};
const char* const kQtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

// Taken and passed on; not shown in the help, which names them in one line.
void addQtOptions(QCommandLineParser& parser) {
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(name, "", "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

TCommandLine ReadCommandLine(const QStringList& arguments, const std::string& settingsPath) {
    QCommandLineParser parser;
    // "-reverse" is one of Qt's own options, not -r -e -v...: a single dash takes a word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Sends MIDI messages to an output device: one message type, walked over a range of\n"
        "channels and of each data byte, with a delay between messages.");
    const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Shows the version and exits.");
    parser.addOption(help);
    parser.addOption(version);
    addQtOptions(parser);
    std::string problem;
    if (!parser.parse(arguments))
        problem = parser.errorText().toStdString();
    else if (!parser.positionalArguments().isEmpty())
        problem = "Unexpected argument: " + parser.positionalArguments().constFirst().toStdString();
    if (!problem.empty()) {
        const std::string tryHelp =
            std::string("Try '") + kProgram + " --help' for more information.\n";
        return {TCommandLineAction::Refuse,
                std::string(kProgram) + ": " + problem + "\n" + tryHelp};
    }
    if (parser.isSet(help)) {
        const std::string qtOptions =
            "\nQt's own options, such as -platform NAME, are passed on to Qt.\n";
        return {TCommandLineAction::Help,
                usageAndOptions(parser) + qtOptions + "\nSettings file: " + settingsPath + "\n"};
    }
    if (parser.isSet(version))
        return {TCommandLineAction::Version, std::string(kProgram) + " " + VELORIN_VERSION + "\n"};
    return {};
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
