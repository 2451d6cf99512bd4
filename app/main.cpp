// SPDX-License-Identifier: GPL-3.0-or-later

#include "CliOptions.h"
#include "HostLookup.h"
#include "KalvorApp.h"
#include "SignOptions.h"

#include <QFile>

using namespace kalvor::cli;

int main(int argc, char** argv) {
    // --help and --version answer at once, without a window (and without a display).
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const ParseOutcome early = ParseArguments(Program::Window, raw);
    if (early.options && early.options->help) {
        Print(stdout, Usage(Program::Window));
        return kExitOk;
    }
    if (early.options && early.options->version) {
        Print(stdout, VersionLine(QStringLiteral("kalvor")) + u'\n');
        return kExitOk;
    }

    kalvor::CKalvorApp app(argc, argv);
    // Read again once the application has taken its own options (-platform, -style, ...).
    const ParseOutcome parsed = ParseArguments(Program::Window, app.arguments().mid(1));
    if (!parsed.options)
        return UsageError(QStringLiteral("kalvor"), parsed.error);
    // The line test certifies with the battery's own defaults, each sign on its own link.
    kalvor::SetLineTestServices(kalvor::ProgramLineTestServices());
    kalvor::SetSignResolver([](const kalvor::Sign& sign, QString& why) {
        return kalvor::SignFormFromOptions(sign, {}, why);
    });
    if (const QString& name = parsed.options->signName; !name.isEmpty()) {
        QString error;
        const auto sign =
            kalvor::StartSign(name, app.arguments().mid(1), kalvor::SignBookPath(), error);
        if (!sign)
            return UsageError(QStringLiteral("kalvor"), error);
        if (!sign->devicePath.isEmpty())
            qputenv("KALVOR_COM1", QFile::encodeName(sign->devicePath));
        app.SetStartValues(sign->values);
        app.SetStartSign(name);
    } else if (parsed.options->anyFormOption) {
        QString error;
        const auto values = FormWithLink(*parsed.options, error);
        if (!values)
            return UsageError(QStringLiteral("kalvor"), error);
        // A device path stands in for COM1, as KALVOR_COM1 would point it there.
        if (const QString& path = parsed.options->link.devicePath; !path.isEmpty())
            qputenv("KALVOR_COM1", QFile::encodeName(path));
        app.SetStartValues(*values);
    }
    if (parsed.options->line)
        kalvor::SetComLineOverride(parsed.options->line);
    app.InitInstance();
    return 0;
}
