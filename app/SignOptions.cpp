// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignOptions.h"

#include "CliOptions.h"
#include "HostLookup.h"

namespace kalvor {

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

} // namespace kalvor
