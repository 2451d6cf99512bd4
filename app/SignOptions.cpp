// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignOptions.h"

#include "Certifier.h"
#include "CliOptions.h"
#include "HostLookup.h"
#include "LineCertify.h"
#include "LineTargets.h"

namespace kalvor {

// The sign's own arguments come first and more after, so the parser meets the extra values last. A
// parse error, or options that make no form, leave the reason in why and return empty. devicePath
// comes from the parsed link options.
std::optional<SignForm> SignFormFromOptions(const Sign& sign, const QStringList& more,
                                            QString& why) {
    const cli::ParseOutcome parsed =
        cli::ParseArguments(cli::Program::Window, SignArguments(sign) + more);
    if (!parsed.options) {
        why = parsed.error;
        return std::nullopt;
    }
    const auto values = cli::FormWithLink(*parsed.options, why);
    if (!values)
        return std::nullopt;
    return SignForm{*values, parsed.options->link.devicePath};
}

std::optional<SignForm> StartSign(const QString& name, const QStringList& otherArgs,
                                  const QString& bookPath, QString& why) {
    const SignBookLoad book = LoadSignBook(bookPath);
    const Sign* sign = FindSign(book.signs, name);
    if (!sign) {
        why = book.message.isEmpty()
                  ? QStringLiteral("--sign %1: the sign book %2 has no sign of that name")
                        .arg(name, bookPath)
                  : QStringLiteral("--sign %1: %2").arg(name, book.message);
        return std::nullopt;
    }
    // The line without --sign NAME (in either spelling).
    QStringList more;
    // Skips "--sign" together with the argument after it, and any "--sign=..." argument;
    // everything else keeps its order. For example, {"--sign", "Hall", "--echo"} leaves
    // {"--echo"}.
    for (qsizetype i = 0; i < otherArgs.size(); ++i) {
        if (otherArgs[i] == QLatin1String("--sign")) {
            ++i;
            continue;
        }
        if (!otherArgs[i].startsWith(QLatin1String("--sign=")))
            more << otherArgs[i];
    }
    auto form = SignFormFromOptions(*sign, more, why);
    if (!form)
        why = QStringLiteral("--sign %1: %2").arg(name, why);
    return form;
}

// Each call of the targets service starts from fresh command-line options with only the form
// filled in. certifyChecks is the count of known check ids, whatever the battery options.
LineTestServices ProgramLineTestServices(const certify::CertifyOptions& battery) {
    LineTestServices services;
    services.targets = [](const QList<Sign>& signs, const FormValues& base, QString& why) {
        cli::CliOptions options;
        options.form = base;
        return cli::MakeLineTargets(signs, options, nullptr, why);
    };
    services.links = [] {
        return cli::MakeLineLinks();
    };
    services.certify = certify::CertifyBattery(battery);
    services.certifyChecks = int(certify::CheckIds().size());
    return services;
}

} // namespace kalvor
