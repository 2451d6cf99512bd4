// SPDX-License-Identifier: GPL-3.0-or-later

#include "SharedLinePanel.h"

#include "BusScan.h"
#include "ComPortRegistry.h"
#include "SignLinks.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace kalvor {

namespace {

constexpr std::chrono::milliseconds kScanPause{50};

// Takes the byte count from the std::string itself rather than from a terminator.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// Until SetCom is called, m_com is 0, so SaveLine and FindSigns do nothing.
CSharedLinePanel::CSharedLinePanel(CComPortRegistry& registry, CSignLinks& links,
                                   std::function<FormValues()> form, QWidget* parent)
    : QWidget(parent), m_registry(registry), m_links(links), m_form(std::move(form)) {
    setObjectName(QStringLiteral("serialPortsSharedLine"));
    m_rs485 = new QCheckBox(QStringLiteral("RS-485 &mode"), this);
    m_rs485->setObjectName(QStringLiteral("serialPortsRs485"));
    m_rs485List = new QLineEdit(this);
    m_rs485List->setObjectName(QStringLiteral("serialPortsRs485List"));
    m_rs485List->setPlaceholderText(QStringLiteral("RTS_ON_SEND=1,RTS_AFTER_SEND=0"));
    m_rs485List->setToolTip(
        QStringLiteral("RTS_ON_SEND=0|1, RTS_AFTER_SEND=0|1, RTS_DELAY_BEFORE_SEND=ms, "
                       "RTS_DELAY_AFTER_SEND=ms, RX_DURING_TX"));
    m_echo = new QCheckBox(QStringLiteral("The adapter &echoes what it sends"), this);
    m_echo->setObjectName(QStringLiteral("serialPortsEcho"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("serialPortsLineNote"));
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_find = new QPushButton(QStringLiteral("Find signs on this &line"), this);
    m_find->setObjectName(QStringLiteral("serialPortsFindSigns"));
    m_find->setAutoDefault(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("serialPortsScanProgress"));
    // Range 0..1 at value 0 shows an empty bar until a scan sets its real range.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("serialPortsScanResults"));
    m_results->setMaximumHeight(110);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_rs485, 0, 0);
    grid->addWidget(m_rs485List, 0, 1);
    grid->addWidget(m_echo, 0, 2);
    grid->addWidget(m_note, 1, 0, 1, 3);
    grid->addWidget(m_find, 2, 0);
    grid->addWidget(m_progress, 2, 1, 1, 2);
    grid->addWidget(m_results, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // Each checkbox saves as soon as it toggles. The option list saves only when its editing
    // finishes, not on every keystroke.
    connect(m_rs485, &QCheckBox::toggled, this, [this] { SaveLine(); });
    connect(m_echo, &QCheckBox::toggled, this, [this] { SaveLine(); });
    connect(m_rs485List, &QLineEdit::editingFinished, this, [this] { SaveLine(); });
    connect(m_find, &QPushButton::clicked, this, [this] { FindSigns(); });
}

// A running scan is stopped before m_scan is destroyed with the panel.
CSharedLinePanel::~CSharedLinePanel() {
    if (m_scan && m_scan->IsRunning())
        m_scan->Stop();
}

// During a scan the COM cannot change, so the results and the port reopened afterwards stay tied
// to the COM the scan started on.
void CSharedLinePanel::SetCom(int comNumber) {
    if (Scanning())
        return;
    m_com = comNumber;
    ShowLine();
}

bool CSharedLinePanel::Scanning() const {
    return m_scan && m_scan->IsRunning();
}

void CSharedLinePanel::ShowLine() {
    const ComLine line = m_registry.Map().Line(m_com);
    // Blocks the toggled signals while the saved values are loaded, so filling the boxes does not
    // call SaveLine and write them straight back.
    const QSignalBlocker b1(m_rs485);
    const QSignalBlocker b2(m_echo);
    m_rs485->setChecked(line.rs485.enabled);
    m_rs485List->setText(line.rs485.enabled ? Rs485List(line.rs485) : QString());
    m_echo->setChecked(line.echo);
    // The controls are off when no COM is chosen (0) and while a scan runs.
    const bool usable = m_com != 0 && !Scanning();
    for (QWidget* w : {static_cast<QWidget*>(m_rs485), static_cast<QWidget*>(m_rs485List),
                       static_cast<QWidget*>(m_echo), static_cast<QWidget*>(m_find)})
        w->setEnabled(usable);
    QString note;
    if (ComLineOverride())
        note = QStringLiteral("This run's --rs485 / --echo come before what is set here.");
    const CPortCom& port = m_links.Port();
    // The port's last open error replaces the override note only when it mentions RS-485 and this
    // COM. The trailing space in "COM%1 " keeps COM1 from matching a message about COM12.
    if (!port.IsOpen() && port.LastOpenError().contains(QStringLiteral("RS-485")) &&
        port.LastOpenError().contains(QStringLiteral("COM%1 ").arg(m_com)))
        note = port.LastOpenError();
    m_note->setText(note);
}

// The whole line is read back from the widgets. A bad RS-485 list keeps nothing, not even the echo
// box, and leaves its reason in the note. After a save, ShowLine redraws the widgets and the note,
// and the note is then replaced by the confirmation.
void CSharedLinePanel::SaveLine() {
    if (m_com == 0)
        return;
    ComLine line = m_registry.Map().Line(m_com);
    line.echo = m_echo->isChecked();
    if (m_rs485->isChecked()) {
        QString why;
        const auto options = ParseRs485List(m_rs485List->text(), why);
        if (!options) {
            m_note->setText(QStringLiteral("RS-485 settings not kept: %1.").arg(why));
            return;
        }
        line.rs485 = *options;
    } else {
        line.rs485 = {};
    }
    m_registry.SetLine(m_com, line);
    ShowLine();
    m_note->setText(
        QStringLiteral("COM%1: kept; the port takes it when it next opens.").arg(m_com));
}

// Keeps the form's serial settings for reopening afterwards. A copy of the form is pointed at the
// chosen COM with a serial link and ACK waiting on; portIndex is zero-based, so COM5 becomes 4.
// The progress range counts both ends: 48 to 127 is 80 steps.
bool CSharedLinePanel::FindSigns(int from, int to) {
    if (m_com == 0 || Scanning())
        return false;
    FormValues base = m_form();
    m_formSerial = base.serial;
    base.linkMode = LinkMode::Serial;
    base.serial.portIndex = m_com - 1;
    base.waitAck = true;
    // The scan takes over the line: the chosen COM is opened for it (the form's port again
    // once it is over).
    if (m_links.Port().OpenComNumber() != m_com)
        m_links.OpenSerial(base.serial);
    m_results->clear();
    m_progress->setRange(0, to - from + 1);
    m_progress->setValue(0);
    // Replacing m_scan destroys the previous, finished scan. The current one lives on after it
    // ends, so OnScanEnded can read its results.
    m_scan = std::make_unique<CBusScan>(m_links, base, from, to, kScanPause);
    connect(m_scan.get(), &CBusScan::stepDone, this, &CSharedLinePanel::OnStep);
    connect(m_scan.get(), &CBusScan::finished, this, &CSharedLinePanel::OnScanEnded);
    m_find->setEnabled(false);
    m_scan->Start();
    // Called after Start so that the controls reflect the running scan.
    ShowLine();
    return true;
}

void CSharedLinePanel::OnStep(const ScanStep& step) {
    // The bar follows the scan's own count of finished steps. Only addresses that answered are
    // listed.
    m_progress->setValue(m_scan->Done());
    if (step.verdict == ScanVerdict::Answered)
        m_results->addItem(Utf8(ScanAnswerLine(step)).mid(7)); // without "Scan : "
}

// Lists where the scan stopped and any link error. "No sign answered." and a full bar appear only
// for a scan that ran to its end. The form's port is reopened unless it is already open; portIndex
// + 1 turns the zero-based index back into a COM number.
void CSharedLinePanel::OnScanEnded(bool complete) {
    if (const auto& stop = m_scan->StoppedAt())
        m_results->addItem(Utf8(ScanStopLine(*stop)).mid(7));
    if (!m_scan->LinkError().empty())
        m_results->addItem(Utf8(m_scan->LinkError()));
    if (complete && m_scan->Answered().empty())
        m_results->addItem(QStringLiteral("No sign answered."));
    if (complete)
        m_progress->setValue(m_progress->maximum());
    if (m_links.Port().OpenComNumber() != m_formSerial.portIndex + 1)
        m_links.ReopenSerial(m_formSerial);
    ShowLine();
}

} // namespace kalvor
