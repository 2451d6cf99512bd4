// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineTargets.h"

#include "HostLookup.h"
#include "SerialSettings.h"
#include "SignLinks.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <utility>

namespace kalvor::cli {

namespace {

// Keeps one serial port open across the signs of a line and reopens it only when a sign's serial
// settings differ from the last ones opened or the port has closed; socket links come fresh from
// m_links on every LinkFor call.
class CCliLineLinks final : public ILineLinks {
public:
    explicit CCliLineLinks(OpenErrorText openError) : m_openError(std::move(openError)) {}

    std::unique_ptr<ILink> LinkFor(const FormValues& values) override {
        return m_links.LinkFor(values);
    }
    // Empty text means the line is ready; otherwise one line saying why. UDP and TCP links need
    // nothing opened beforehand.
    std::string Ready(const FormValues& values) override {
        if (values.linkMode != LinkMode::Serial)
            return {};
        if (m_open && *m_open == values.serial && m_links.Port().IsOpen())
            return {};
        // The remembered settings are dropped before the attempt, so a failed open is tried again
        // at the next sign, even one with the same settings.
        m_open.reset();
        if (m_links.OpenSerial(values.serial)) {
            m_open = values.serial;
            return {};
        }
        const QString why = m_links.Port().LastOpenError();
        // Without a formatter the port's own reason stands; newlines become spaces so the reason
        // stays on one line.
        QString text = m_openError ? m_openError(why, m_links.Port().DevicePath()) : why;
        return text.replace(u'\n', u' ').toStdString();
    }

private:
    OpenErrorText m_openError;
    CSignLinks m_links;
    std::optional<SerialSettings> m_open;
};

// canonicalFilePath is empty for a path that does not exist, and then the path is used as written,
// so it still gives a key.
QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

std::unique_ptr<ILineLinks> MakeLineLinks(OpenErrorText openError) {
    return std::make_unique<CCliLineLinks>(std::move(openError));
}

std::optional<std::vector<LineTarget>> MakeLineTargets(const QList<Sign>& signs,
                                                       const CliOptions& base,
                                                       std::vector<CliOptions>* eachOut,
                                                       QString& why) {
    // COM numbers for the device paths: the highest ones no sign names as COMn.
    std::vector<bool> comTaken(kComPortCount + 1, false);
    std::vector<CliOptions> each;
    for (const Sign& sign : signs) {
        // Each sign's arguments are parsed as the window's start-up options, so its link and frame
        // read the same way there as here.
        const ParseOutcome parsed = ParseArguments(Program::Window, SignArguments(sign));
        if (!parsed.options) {
            why = QStringLiteral("sign '%1': %2").arg(sign.name, parsed.error);
            return std::nullopt;
        }
        const CliOptions& own = *parsed.options;
        // Starts from the run's options and overlays the sign's link and port fields; address,
        // attribute, message, speed and parity are taken only when the sign sets them, otherwise
        // the base's values stay.
        CliOptions one = base;
        one.link = own.link;
        FormValues& f = one.form;
        f.linkMode = own.form.linkMode;
        f.serial.portIndex = own.form.serial.portIndex;
        f.ipText = own.form.ipText;
        f.targetPortText = own.form.targetPortText;
        if (sign.address)
            f.address = own.form.address;
        if (!sign.attribute.isEmpty())
            f.attribute = own.form.attribute;
        if (!sign.message.isEmpty())
            f.message = own.form.message;
        if (sign.speed)
            f.serial.speedIndex = own.form.serial.speedIndex;
        if (!sign.parity.isEmpty())
            f.serial.useParity = own.form.serial.useParity;
        // A sign that names COMn directly reserves that number, so no device path is given it;
        // comNumber indexes a vector of kComPortCount + 1 entries.
        if (one.link.mode == LinkMode::Serial && one.link.devicePath.isEmpty())
            comTaken[std::size_t(one.link.comNumber)] = true;
        each.push_back(one);
    }
    std::vector<LineTarget> targets;
    QMap<QString, int> comOfPath;
    // Device paths are numbered from the highest down, skipping reserved numbers; with
    // kComPortCount 20 and one sign on COM20, the first device path gets COM19.
    int nextCom = kComPortCount;
    for (std::size_t i = 0; i < each.size(); ++i) {
        CliOptions& one = each[i];
        const Sign& sign = signs[qsizetype(i)];
        LineTarget target;
        target.name = sign.name.toStdString();
        if (one.link.mode == LinkMode::Serial) {
            if (!one.link.devicePath.isEmpty()) {
                const QString path = Canonical(one.link.devicePath);
                // Paths that canonicalize to the same file share one number and so one line key.
                if (!comOfPath.contains(path)) {
                    while (nextCom > 0 && comTaken[std::size_t(nextCom)])
                        --nextCom;
                    // Zero means every number from kComPortCount down to 1 is already reserved or
                    // given out.
                    if (nextCom == 0) {
                        why = QStringLiteral("sign '%1': more than %2 serial lines at once")
                                  .arg(sign.name)
                                  .arg(kComPortCount);
                        return std::nullopt;
                    }
                    comOfPath.insert(path, nextCom);
                    // The number's device path goes into the process environment as KALVOR_COMn,
                    // written as the sign gave it rather than in canonical form.
                    qputenv(qPrintable(QStringLiteral("KALVOR_COM%1").arg(nextCom)),
                            QFile::encodeName(one.link.devicePath));
                    comTaken[std::size_t(nextCom)] = true;
                }
                // portIndex is zero-based: COM19 becomes index 18.
                one.form.serial.portIndex = comOfPath.value(path) - 1;
            }
            // The key uses the canonical device path, so signs on one device share a key and take
            // turns on it.
            target.lineKey =
                "serial:" + Canonical(ComDevicePath(one.form.serial.portIndex)).toStdString();
        } else {
            // Each network sign's host is looked up here, one after another, each bounded by
            // kHostLookupBudget; FormWithLink writes its reason into why, which is then prefixed
            // with the sign's name.
            const auto values = FormWithLink(one, why);
            if (!values) {
                why = QStringLiteral("sign '%1': %2").arg(sign.name, why);
                return std::nullopt;
            }
            one.form.ipText = values->ipText;
            // The key holds the looked-up address and port, so two host names that resolve to one
            // address and port share a line.
            target.lineKey = (one.link.mode == LinkMode::Udp ? "udp:" : "tcp:") + values->ipText +
                             ':' + std::to_string(one.link.port);
        }
        target.form = one.form;
        targets.push_back(target);
    }
    // each is handed out only on success; on a failure eachOut is left as it was, while
    // KALVOR_COMn variables already set stay set.
    if (eachOut)
        *eachOut = std::move(each);
    return targets;
}

} // namespace kalvor::cli
