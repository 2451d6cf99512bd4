// SPDX-License-Identifier: GPL-3.0-or-later

#include "MessageMarker.h"

#include "TextCodec.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>

namespace kalvor {

namespace {

// Characters named in one line of the tooltip; the others are counted.
constexpr int kNamedChars = 12;

QString Name(char32_t c) {
    const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return code;
    return QStringLiteral("%1 (%2)").arg(QString::fromUcs4(&c, 1), code);
}

QString Line(const QString& what, const QStringList& names) {
    QString line =
        what + QStringLiteral(": ") + names.mid(0, kNamedChars).join(QStringLiteral(", "));
    if (names.size() > kNamedChars)
        line += QStringLiteral(" and %1 more").arg(names.size() - kNamedChars);
    return line;
}

} // namespace

CMessageMarker::CMessageMarker(QLineEdit* field)
    : QObject(field), m_field(field),
      m_marker(field->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                QLineEdit::TrailingPosition)) {
    m_marker->setObjectName(QStringLiteral("messageMarker"));
    m_marker->setText(QStringLiteral("Not sent as typed"));
    connect(field, &QLineEdit::textChanged, this, &CMessageMarker::Update);
    Update(field->text());
}

bool CMessageMarker::IsShown() const {
    return m_marker->isVisible();
}

QString CMessageMarker::Describe(const QString& text) {
    const std::vector<UnsendableChar> found = FindUnsendable(text.toStdU16String());
    QStringList noByte;
    QStringList endsFrame;
    for (const UnsendableChar& u : found)
        (u.kind == UnsendableChar::Kind::NoByte ? noByte : endsFrame) << Name(u.ch);
    QStringList lines;
    if (!noByte.isEmpty())
        lines << Line(QStringLiteral("Sent as ? (no byte in the sign's code page, Windows-1252)"),
                      noByte);
    if (!endsFrame.isEmpty())
        lines << Line(
            QStringLiteral("Ends the frame early (it travels with an ETX, 0x83 as SO ETX; "
                           "what follows is not sent)"),
            endsFrame);
    if (lines.isEmpty())
        return {};
    return QStringLiteral("Not sent as typed:\n") + lines.join(QLatin1Char('\n'));
}

void CMessageMarker::Update(const QString& text) {
    m_toolTip = Describe(text);
    m_marker->setToolTip(m_toolTip);
    m_marker->setVisible(!m_toolTip.isEmpty());
    m_field->setToolTip(m_toolTip);
}

} // namespace kalvor
