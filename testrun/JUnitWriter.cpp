// SPDX-License-Identifier: GPL-3.0-or-later

#include "JUnitWriter.h"

#include <QBuffer>

#include <QDir>
#include <QIODevice>
#include <QTemporaryFile>

namespace kalvor {

namespace {

// Negative times are written as zero, and every time has six decimals: 1.5 gives "1.500000".
QByteArray Seconds(double s) {
    return QByteArray::number(s < 0 ? 0.0 : s, 'f', 6);
}

void Attribute(QByteArray& out, const char* name, const QString& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += XmlEscaped(value, true);
    out += '"';
}

// This overload writes the bytes unescaped, so it is used only for numbers and times made here.
void Attribute(QByteArray& out, const char* name, const QByteArray& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void Attribute(QByteArray& out, const char* name, long long value) {
    Attribute(out, name, QByteArray::number(value));
}

// An empty text gives a self-closing element, such as <system-out/>.
void TextElement(QByteArray& out, const char* indent, const char* name, const QString& text) {
    out += indent;
    out += '<';
    out += name;
    if (text.isEmpty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    out += XmlEscaped(text, false);
    out += "</";
    out += name;
    out += ">\n";
}

} // namespace

QString XmlSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each UTF-16 unit is checked alone, so surrogate pairs pass unchanged; U+0001 becomes the
        // four characters \x01.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QByteArray XmlEscaped(const QString& text, bool attribute) {
    QString out;
    const QString safe = XmlSafe(text);
    out.reserve(safe.size());
    for (const QChar c : safe) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\r':
            out += QLatin1String("&#13;"); // a parser would read a bare CR as LF
            break;
        // Inside an attribute a literal LF or tab would be read back as a space, so they are
        // written as character references.
        case u'\n':
            if (attribute)
                out += QLatin1String("&#10;");
            else
                out += c;
            break;
        case u'\t':
            if (attribute)
                out += QLatin1String("&#9;");
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
    return out.toUtf8();
}

QString JUnitNamePart(const QString& text) {
    QString out;
    // The text is trimmed first so outer spaces add no dash, and a run of other characters gives
    // one dash, because none is added after a dash: "a  b" gives "a-b".
    for (const QChar c : text.trimmed()) {
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            out += c;
        else if (c == u'.')
            out += u'_';
        else if (!out.endsWith(u'-'))
            out += u'-';
    }
    return out;
}

// ---- The cases ----

CJUnitCases::CJUnitCases() = default;
// The special members are defaulted here, where QTemporaryFile is a complete type for the
// unique_ptr.
CJUnitCases::~CJUnitCases() = default;
CJUnitCases::CJUnitCases(CJUnitCases&&) noexcept = default;
CJUnitCases& CJUnitCases::operator=(CJUnitCases&&) noexcept = default;

void CJUnitCases::Add(const JUnitCase& c, const QString& defaultClassName) {
    ++m_tests;
    QByteArray& out = m_memory;
    out += "    <testcase";
    Attribute(out, "name", c.name);
    Attribute(out, "classname", c.className.isEmpty() ? defaultClassName : c.className);
    Attribute(out, "time", Seconds(c.seconds));
    // A passed case with no output is written as a single self-closing testcase.
    const bool empty = c.result == JUnitCase::Result::Passed && c.systemOut.isEmpty();
    if (empty) {
        out += "/>\n";
    } else {
        out += ">\n";
        switch (c.result) {
        case JUnitCase::Result::Passed:
            break;
        case JUnitCase::Result::Skipped:
            ++m_skipped;
            out += "      <skipped";
            if (!c.message.isEmpty())
                Attribute(out, "message", c.message);
            out += "/>\n";
            break;
        case JUnitCase::Result::Failure:
        case JUnitCase::Result::Error: {
            const bool failure = c.result == JUnitCase::Result::Failure;
            ++(failure ? m_failures : m_errors);
            const char* tag = failure ? "failure" : "error";
            out += "      <";
            out += tag;
            // The message attribute is written for a failure or error even when it is empty.
            Attribute(out, "message", c.message);
            if (!c.type.isEmpty())
                Attribute(out, "type", c.type);
            if (c.detail.isEmpty()) {
                out += "/>\n";
            } else {
                out += '>';
                out += XmlEscaped(c.detail, false);
                out += "</";
                out += tag;
                out += ">\n";
            }
            break;
        }
        }
        if (!c.systemOut.isEmpty())
            TextElement(out, "      ", "system-out", c.systemOut);
        out += "    </testcase>\n";
    }
    // Spooling starts once the memory buffer reaches kMemoryChunk (256 KiB).
    if (m_memory.size() >= kMemoryChunk)
        Spill();
}

// Once the file cannot be made or written, m_fileFailed stays set and all later cases stay in
// memory.
void CJUnitCases::Spill() {
    if (m_fileFailed)
        return;
    if (!m_file) {
        // QTemporaryFile replaces the XXXXXX with a unique part of the name.
        m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                  QStringLiteral("/kalvor-junit-XXXXXX"));
        if (!m_file->open()) {
            m_fileFailed = true; // kept in memory then
            m_file.reset();
            return;
        }
    }
    // On a short write the memory is not cleared.
    if (m_file->write(m_memory) != m_memory.size()) {
        m_fileFailed = true;
        return;
    }
    m_memory.clear();
}

// The file holds the older cases and memory the newer, so the file is copied first in chunks, then
// the memory.
bool CJUnitCases::CopyTo(QIODevice& out) const {
    if (m_file) {
        if (!m_file->flush() || !m_file->seek(0))
            return false;
        QByteArray chunk;
        while (!m_file->atEnd()) {
            chunk = m_file->read(kMemoryChunk);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size())
                return false;
        }
        // The file position goes back to the end so that later spills append instead of
        // overwriting.
        m_file->seek(m_file->size());
    }
    return out.write(m_memory) == m_memory.size();
}

// ---- The report ----

bool WriteJUnit(QByteArray& bytes, const QString& rootName,
                const std::vector<const JUnitSuite*>& suites) {
    // The bytes are replaced, not appended to, and the buffer writes into them directly.
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return WriteJUnit(buffer, rootName, suites);
}

bool WriteJUnit(QIODevice& device, const QString& rootName,
                const std::vector<const JUnitSuite*>& suites) {
    // The totals are summed before anything is written because the root element carries them in
    // its attributes.
    long long tests = 0, failures = 0, errors = 0;
    double seconds = 0;
    for (const JUnitSuite* s : suites) {
        tests += s->cases.Tests();
        failures += s->cases.Failures();
        errors += s->cases.Errors();
        seconds += s->seconds;
    }
    QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    Attribute(head, "name", rootName);
    Attribute(head, "tests", tests);
    Attribute(head, "failures", failures);
    Attribute(head, "errors", errors);
    Attribute(head, "time", Seconds(seconds));
    head += ">\n";
    if (device.write(head) != head.size())
        return false;
    int id = 0;
    for (const JUnitSuite* s : suites) {
        QByteArray out = "  <testsuite";
        Attribute(out, "name", s->name);
        Attribute(out, "tests", s->cases.Tests());
        Attribute(out, "failures", s->cases.Failures());
        Attribute(out, "errors", s->cases.Errors());
        Attribute(out, "skipped", s->cases.Skipped());
        Attribute(out, "time", Seconds(s->seconds));
        if (!s->timestamp.isEmpty())
            Attribute(out, "timestamp", s->timestamp);
        if (!s->hostname.isEmpty())
            Attribute(out, "hostname", s->hostname);
        // Suite ids count from 0 in the order the suites are given.
        Attribute(out, "id", id++);
        if (!s->package.isEmpty())
            Attribute(out, "package", s->package);
        out += ">\n";
        if (!s->properties.empty()) {
            out += "    <properties>\n";
            for (const auto& [name, value] : s->properties) {
                out += "      <property";
                Attribute(out, "name", name);
                Attribute(out, "value", value);
                out += "/>\n";
            }
            out += "    </properties>\n";
        }
        // The cases are streamed from their spool straight after the suite's opening tag.
        if (device.write(out) != out.size() || !s->cases.CopyTo(device))
            return false;
        QByteArray tail;
        // system-out is always written, self-closing when empty, followed by an empty system-err.
        TextElement(tail, "    ", "system-out", s->systemOut);
        tail += "    <system-err/>\n  </testsuite>\n";
        if (device.write(tail) != tail.size())
            return false;
    }
    const QByteArray end = "</testsuites>\n";
    return device.write(end) == end.size();
}

} // namespace kalvor
