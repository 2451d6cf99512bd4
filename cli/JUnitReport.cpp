// SPDX-License-Identifier: GPL-3.0-or-later

#include "JUnitReport.h"

#include "CertifyReport.h"

#include <QXmlStreamWriter>

namespace kalvor::cli {

using certify::XmlSafe;

namespace {

QString Seconds(double s) {
    return QString::number(s, 'f', 6);
}

int CountOf(const JUnitSuite& suite, JUnitCase::Result result) {
    int n = 0;
    for (const JUnitCase& c : suite.cases)
        if (c.result == result)
            ++n;
    return n;
}

} // namespace

bool WriteJUnit(QIODevice& device, const JUnitSuite& suite) {
    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();

    const QString tests = QString::number(suite.cases.size());
    const QString failures = QString::number(CountOf(suite, JUnitCase::Result::Failure));
    const QString errors = QString::number(CountOf(suite, JUnitCase::Result::Error));
    const QString skipped = QString::number(CountOf(suite, JUnitCase::Result::Skipped));

    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("kalvor-cli"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    xml.writeAttribute(QStringLiteral("errors"), errors);
    xml.writeAttribute(QStringLiteral("skipped"), skipped);
    xml.writeAttribute(QStringLiteral("time"), Seconds(suite.seconds));

    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafe(suite.name));
    xml.writeAttribute(QStringLiteral("package"), QStringLiteral("kalvor-cli"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    xml.writeAttribute(QStringLiteral("errors"), errors);
    xml.writeAttribute(QStringLiteral("skipped"), skipped);
    xml.writeAttribute(QStringLiteral("time"), Seconds(suite.seconds));
    xml.writeAttribute(QStringLiteral("timestamp"), suite.timestamp);
    xml.writeAttribute(QStringLiteral("hostname"), suite.hostname);

    xml.writeStartElement(QStringLiteral("properties"));
    for (const auto& [name, value] : suite.properties) {
        xml.writeEmptyElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), XmlSafe(name));
        xml.writeAttribute(QStringLiteral("value"), XmlSafe(value));
    }
    xml.writeEndElement();

    for (const JUnitCase& c : suite.cases) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), XmlSafe(c.name));
        xml.writeAttribute(QStringLiteral("classname"), suite.className);
        xml.writeAttribute(QStringLiteral("time"), Seconds(c.seconds));
        switch (c.result) {
        case JUnitCase::Result::Passed:
            break;
        case JUnitCase::Result::Failure:
        case JUnitCase::Result::Error:
            xml.writeStartElement(c.result == JUnitCase::Result::Failure ? QStringLiteral("failure")
                                                                         : QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), XmlSafe(c.message));
            xml.writeAttribute(QStringLiteral("type"), c.type);
            xml.writeCharacters(XmlSafe(c.detail));
            xml.writeEndElement();
            break;
        case JUnitCase::Result::Skipped:
            xml.writeEmptyElement(QStringLiteral("skipped"));
            if (!c.message.isEmpty())
                xml.writeAttribute(QStringLiteral("message"), XmlSafe(c.message));
            break;
        }
        xml.writeEndElement(); // testcase
    }

    xml.writeTextElement(QStringLiteral("system-out"), XmlSafe(suite.systemOut));
    xml.writeTextElement(QStringLiteral("system-err"), QString());
    xml.writeEndElement(); // testsuite
    xml.writeEndElement(); // testsuites
    xml.writeEndDocument();
    return !xml.hasError();
}

} // namespace kalvor::cli
