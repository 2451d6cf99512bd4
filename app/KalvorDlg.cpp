// SPDX-License-Identifier: GPL-3.0-or-later

#include "KalvorDlg.h"

#include "AboutDlg.h"
#include "AccessibleNames.h"
#include "ActivityLog.h"
#include "DelayMarker.h"
#include "DialogBuilder.h"
#include "DialogTemplate.h"
#include "FocusRing.h"
#include "FormChecks.h"
#include "Icons.h"
#include "IpAddressCtrl.h"
#include "MessageMarker.h"
#include "Resources.h"
#include "SendTransaction.h"
#include "SerialErrors.h"
#include "SerialPortsUi.h"
#include "SessionCapture.h"
#include "SignsDlg.h"
#include "SpinButtonCtrl.h"
#include "TextCodec.h"
#include "WaitState.h"
#include "WindowTools.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <climits>
#include <cstdio>

namespace kalvor {

namespace {

QString FromCp1252(const std::string& bytes) {
    return QString::fromStdU16String(Cp1252ToUtf16(bytes));
}

std::string ToCp1252(const QString& text) {
    return Utf16ToCp1252(text.toStdU16String());
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Icon resources of the Acknowledge picture.
int AckIconId(AckIcon icon) {
    switch (icon) {
    case AckIcon::Ok:
        return 138;
    case AckIcon::Failed:
        return 137;
    case AckIcon::Idle:
        break;
    }
    return 136;
}

template <typename T> T* Find(const std::map<int, QWidget*>& controls, int id) {
    const auto it = controls.find(id);
    return it == controls.end() ? nullptr : qobject_cast<T*>(it->second);
}

// Binds a typed control pointer to the control of its id. A control missing from the layout
// table, or of another kind, is a fault of the table: caught at once, at start-up.
template <typename T> void Bind(const std::map<int, QWidget*>& controls, int id, T*& member) {
    member = Find<T>(controls, id);
    if (!member)
        qFatal("The layout has no control ctl%d of the expected kind", id);
}

} // namespace

CKalvorDlg::CKalvorDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(LoadIcon(128)), m_testRun(*this, m_links) {
    BuildControls();
    m_tools = std::make_unique<CWindowTools>(*this, *m_log, m_testRun);
    m_links.SetCaptureTap(&m_tools->Capture());
    OnInitDialog();
}

CKalvorDlg::~CKalvorDlg() = default;

void CKalvorDlg::BuildControls() {
    const std::map<int, QWidget*> c = BuildDialog(this, res::kOperatorDialog);
    for (const res::ComboItems& list : res::kOperatorComboItems)
        if (auto* combo = Find<QComboBox>(c, list.id))
            for (std::string_view item : list.items)
                combo->addItem(FromUtf8(item));

    Bind(c, ctl::UseXor, m_useXor);
    Bind(c, ctl::UseParity, m_useParity);
    Bind(c, ctl::XorTest, m_xorTest);
    Bind(c, ctl::SendLabel, m_sendLabel);
    Bind(c, ctl::AckLabel, m_ackLabel);
    Bind(c, ctl::ModeLabel, m_modeLabel);
    Bind(c, ctl::SpeedLabel, m_speedLabel);
    Bind(c, ctl::ComPortLabel, m_comPortLabel);
    Bind(c, ctl::IpAddressLabel, m_ipAddressLabel);
    Bind(c, ctl::IpAddress, m_ipAddress);
    Bind(c, ctl::Mode, m_mode);
    Bind(c, ctl::Delay, m_delay);
    Bind(c, ctl::SendCountLabel, m_sendCountLabel);
    Bind(c, ctl::SendCount, m_sendCount);
    Bind(c, ctl::GoodCount, m_goodCount);
    Bind(c, ctl::BadCount, m_badCount);
    Bind(c, ctl::GoodCountLabel, m_goodCountLabel);
    Bind(c, ctl::BadCountLabel, m_badCountLabel);
    Bind(c, ctl::StartStop, m_startStop);
    Bind(c, ctl::Speed, m_speed);
    Bind(c, ctl::WaitAck, m_waitAck);
    Bind(c, ctl::AckPicture, m_ackPicture);
    Bind(c, ctl::Attribute, m_attribute);
    Bind(c, ctl::Quit, m_quit);
    Bind(c, ctl::Send, m_send);
    Bind(c, ctl::AddressSpin, m_addressSpin);
    Bind(c, ctl::ComPort, m_comPort);
    Bind(c, ctl::Log, m_log);
    Bind(c, ctl::TargetPort, m_targetPort);
    Bind(c, ctl::TargetPortLabel, m_targetPortLabel);
    Bind(c, ctl::Address, m_addressEdit);
    Bind(c, ctl::Message, m_messageEdit);

    for (QWidget* paced : {static_cast<QWidget*>(m_log), static_cast<QWidget*>(m_sendCount),
                           static_cast<QWidget*>(m_goodCount), static_cast<QWidget*>(m_badCount)})
        m_repaintPacer.Add(paced);
    // The log is Windows-1252 text, Latin script only: its lines are laid out and drawn without
    // the shaping that complex scripts need, which cost each entry more than all else it does.
    QFont logFont = m_log->font();
    logFont.setStyleStrategy(QFont::PreferNoShaping);
    m_log->setFont(logFont);

    // Routing: only what the operator does raises these; values set by the program do not.
    connect(m_send, &QPushButton::clicked, this, &CKalvorDlg::OnSendButton);
    connect(m_attribute, &QComboBox::activated, this, &CKalvorDlg::OnAttributeChange);
    // Start / Stop shows a run by its checked look; a click never changes that look by itself,
    // only the run does.
    m_startStop->setCheckable(true);
    m_startStopClicks.Watch(m_startStop);
    connect(m_startStop, &QPushButton::clicked, this, [this] {
        m_startStopClicks.Click();
        m_startStop->setChecked(m_testRun.IsRunning());
    });
    connect(m_comPort, &QComboBox::activated, this, &CKalvorDlg::OnSerialSettingChange);
    connect(m_speed, &QComboBox::activated, this, &CKalvorDlg::OnSerialSettingChange);
    connect(m_mode, &QComboBox::activated, this, &CKalvorDlg::OnModeChange);
    connect(m_useParity, &QCheckBox::clicked, this, &CKalvorDlg::OnSerialSettingChange);
    connect(m_quit, &QPushButton::clicked, this, &CKalvorDlg::OnOK);
    connect(&m_links, &CSignLinks::serialPortChanged, this, &CKalvorDlg::UpdateComPortToolTip);

    m_messageMarker = new CMessageMarker(m_messageEdit);
    m_delayMarker = new CDelayMarker(m_delay);

    // The About box, where a Linux user looks for it: the Help key and the window's menu.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    auto* signs = new QShortcut(SignsKey(), this);
    signs->setContext(Qt::WindowShortcut);
    connect(signs, &QShortcut::activated, this, [this] { OpenSignsDialog(*this); });

    // Keyboard and screen reader: names from the labels, and a focus mark that always shows.
    NameControlsAfterLabels(this, c);
    new CFocusRing(this);
    // The COM mapping is read before the port is first opened.
    m_serialPorts = std::make_unique<CSerialPortsUi>(*this, m_comPort);
}

namespace {
// Windows opened while others are open step this far down and right, this many times over.
constexpr int kCascadeStep = 30;
constexpr int kCascadeSteps = 10;
} // namespace

bool CKalvorDlg::OnInitDialog() {
    // 1. Sockets need no start-up on this platform: the network layer is ready whenever a
    //    socket is made, so there is no failure to report here.

    // 2. Defaults of the bound values.
    m_nAddress = kAddressMin;
    m_strMessage = QStringLiteral("TEST");

    // 3. The lists were filled when the controls were made; bound values into their edits.
    UpdateData(false);

    // 4. The About entry lives in the window's context menu and on the Help key (see
    //    contextMenuEvent), since there is no system menu to extend.

    // 5. Window icon.
    setWindowIcon(m_hIcon);

    // 6. Button images and the idle acknowledgement picture.
    const auto putIcon = [](QPushButton* button, int iconId) {
        button->setIcon(LoadIcon(iconId));
        const int size = std::min({kIconSize, button->width() - 6, button->height() - 6});
        button->setIconSize(QSize(size, size));
        button->setProperty("iconId", iconId);
    };
    putIcon(m_send, 135);
    putIcon(m_startStop, 140);
    putIcon(m_quit, 130);
    m_send->setToolTip(QStringLiteral("Send"));
    m_startStop->setToolTip(QStringLiteral("Start / Stop"));
    m_quit->setToolTip(QStringLiteral("Quit"));
    SetAckIcon(IconAckIdle);

    // 7. Default selections (no notification: only user actions are connected).
    m_comPort->setCurrentIndex(0);
    m_attribute->setCurrentIndex(0);
    m_speed->setCurrentIndex(1);
    m_mode->setCurrentIndex(0);

    // 8. Serial group shown, IP group hidden.
    OnModeChange();

    // 9. IP address of the display.
    m_ipAddress->setAddress(QStringLiteral("192.168.1.5"));

    // 10. Options.
    m_waitAck->setChecked(true);
    m_useParity->setChecked(true);
    m_useXor->setChecked(true);

    // 11. Serial port with the form's settings; a port that cannot be opened says nothing here.
    OpenPortFromForm();

    // 12. Address spin.
    m_addressSpin->SetRange(kAddressMin, kAddressMax);
    m_addressSpin->SetBuddy(m_addressEdit);

    // 13. No test run (the run object starts idle).

    // 14. Counter group hidden.
    for (QWidget* w :
         {static_cast<QWidget*>(m_sendCountLabel), static_cast<QWidget*>(m_goodCountLabel),
          static_cast<QWidget*>(m_badCountLabel), static_cast<QWidget*>(m_sendCount),
          static_cast<QWidget*>(m_goodCount), static_cast<QWidget*>(m_badCount)})
        w->setVisible(false);

    // 15. Delay and Target Port.
    m_delay->setText(QStringLiteral("500"));
    m_targetPort->setText(QStringLiteral("13"));

    // 16. Version line.
    AppendLogLine("Kalvor - Version " + ToCp1252(res::String(res::IDS_VERSION)));
    m_serialPorts->Start();

    // 17. Focus on the first tab stop.
    m_addressEdit->setFocus(Qt::OtherFocusReason);

    // 18. In the middle of the screen; a second window does not hide the first: each one more
    // already open puts this one 30 px further down and right.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int others = m_tools->OtherRunningWindows() % kCascadeSteps;
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center() + QPoint(others, others) * kCascadeStep);
    }
    return true;
}

// ---- Data exchange ----

bool CKalvorDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate && WaitRunning())
        return false; // a box is up (a check's message, maybe); its field is being corrected
    m_bValidationFailed = false;
    DoDataExchange(bSaveAndValidate);
    return !m_bValidationFailed;
}

void CKalvorDlg::FailValidation(QLineEdit* field, const FailedCheck& failed) {
    MessageBox(ToCp1252(failed.message), failed.icon);
    // Set after the box: an exchange run by a handler while the box was up (a test step's log
    // entry) must not hide this failure from the caller.
    m_bValidationFailed = true;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void CKalvorDlg::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        int address = 0;
        if (const auto failed = CheckAddress(m_addressEdit->text(), address)) {
            FailValidation(m_addressEdit, *failed);
            return;
        }
        m_nAddress = address;

        const QString message = m_messageEdit->text();
        if (const auto failed = CheckMessage(message)) {
            FailValidation(m_messageEdit, *failed);
            return;
        }
        m_strMessage = message;
        return;
    }

    const QString address = QString::number(m_nAddress);
    if (m_addressEdit->text() != address)
        m_addressEdit->setText(address);
    if (m_messageEdit->maxLength() != kMessageMaxChars)
        m_messageEdit->setMaxLength(kMessageMaxChars);
    if (m_messageEdit->text() != m_strMessage)
        m_messageEdit->setText(m_strMessage);
}

FormValues CKalvorDlg::Values() const {
    FormValues values;
    values.address = m_nAddress;
    values.attribute = m_strAttribute;
    values.message = ToCp1252(m_strMessage);
    values.linkMode = LinkModeFromIndex(m_nLinkMode);
    values.serial = CurrentSerialSettings();
    values.ipText = kalvor::IpAddressText(*m_ipAddress);
    values.targetPortText = ToCp1252(m_targetPort->text());
    values.delayText = ToCp1252(m_delay->text());
    values.useXor = m_useXor->isChecked();
    values.waitAck = m_waitAck->isChecked();
    values.xorTest = m_xorTest->isChecked();
    return values;
}

SerialSettings CKalvorDlg::CurrentSerialSettings() const {
    SerialSettings settings;
    settings.portIndex = m_comPort->currentIndex();
    settings.speedIndex = m_speed->currentIndex();
    settings.useParity = m_useParity->isChecked();
    return settings;
}

// ---- Serial settings ----

int CKalvorDlg::OpenPortFromForm() {
    return m_links.OpenSerial(CurrentSerialSettings());
}

void CKalvorDlg::OnSerialSettingChange() {
    m_links.ReopenSerial(CurrentSerialSettings());
}

void CKalvorDlg::UpdateComPortToolTip() {
    m_serialPorts->UpdateComPortToolTip();
}

// ---- Form handlers ----

void CKalvorDlg::OnAttributeChange() {
    const int index = m_attribute->currentIndex();
    if (index < 0)
        return;
    m_strAttribute = ToCp1252(m_attribute->itemText(index));
}

void CKalvorDlg::OnModeChange() {
    m_nLinkMode = m_mode->currentIndex();
    const bool serial = LinkModeFromIndex(m_nLinkMode) == LinkMode::Serial;
    m_comPortLabel->setVisible(serial);
    m_speedLabel->setVisible(serial);
    m_speed->setVisible(serial);
    m_comPort->setVisible(serial);
    m_ipAddressLabel->setVisible(!serial);
    m_ipAddress->setVisible(!serial);
    m_targetPort->setVisible(!serial);
    m_targetPortLabel->setVisible(!serial);
}

void CKalvorDlg::SetAckIcon(AckIcon icon) {
    ShowIcon(m_ackPicture, AckIconId(icon));
}

void CKalvorDlg::ShowTransferCounters(const TransferCounters& counters) {
    m_repaintPacer.Hold();
    m_sendCount->setText(QString::number(counters.Send));
    m_goodCount->setText(QString::number(counters.Good));
    m_badCount->setText(QString::number(counters.Bad));
    // The counters are the last thing a test step shows: the held widgets paint now, between
    // this step and the next, when their frame has come.
    m_repaintPacer.ReleaseIfDue();
}

void CKalvorDlg::SetRunLayout(bool running) {
    // A paced widget hidden while its painting is held would leave its pixels behind: the
    // layout changes with everything painted as it stands.
    m_repaintPacer.Release();
    m_startStop->setChecked(running);
    m_startStop->setAccessibleName(running ? QStringLiteral("Stop")
                                           : QStringLiteral("Start / Stop"));
    m_send->setVisible(!running);
    m_ackPicture->setVisible(!running);
    m_sendLabel->setVisible(!running);
    m_ackLabel->setVisible(!running);
    m_sendCountLabel->setVisible(running);
    m_goodCountLabel->setVisible(running);
    m_badCountLabel->setVisible(running);
    m_sendCount->setVisible(running);
    m_goodCount->setVisible(running);
    m_badCount->setVisible(running);
}

void CKalvorDlg::OnSendButton() {
    // No single send while a test run is active: the button is hidden then, and Enter or a
    // click queued before the run started must not slip one in between the run's steps.
    if (m_testRun.IsRunning())
        return;
    m_log->ResumeFollowing();
    kalvor::OnSendButton(*this, m_links);
}

void CKalvorDlg::ToggleTestRun() {
    // A new run is watched from its first entry on, wherever the operator had scrolled.
    if (!m_testRun.IsRunning())
        m_log->ResumeFollowing();
    m_testRun.ToggleTestRun();
}

void CKalvorDlg::OnOK() {
    if (!UpdateData(true))
        return;
    accept();
}

// ---- Activity log ----

void CKalvorDlg::AppendLogLine(const std::string& text) {
    m_repaintPacer.Hold();
    m_log->AppendEntry(FromCp1252(LogTimeStamp() + " - " + text));
    UpdateData(true);
    UpdateData(false);
}

void CKalvorDlg::AppendErrorLine(const std::string& text) {
    AppendLogLine("!Error : " + text);
}

// ---- Boxes ----

namespace {
// The widest line of a box's detail, in characters.
constexpr int kBoxDetailColumns = 72;
} // namespace

void CKalvorDlg::MessageBox(const std::string& text, BoxIcon icon, const std::string& detail) {
    if (m_closeRequest.Pending())
        return; // the window is closing: nobody is there to read it
    QString shown = FromCp1252(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(icon == BoxIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QStringLiteral("Kalvor"), shown, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!detail.empty()) {
        // Wrapped once, here, between words only: a device path or a file name stays whole
        // (the box's own wrapping would break it at a '/'), and the box is as wide as needed.
        box.setInformativeText(WrapText(QString::fromStdString(detail), kBoxDetailColumns));
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setWordWrap(false);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
        }
    }
    box.setWindowModality(Qt::ApplicationModal);
    m_closeRequest.SetBox(&box);
    // The box is a wait like any other: a test step that falls due meanwhile is let go.
    const WaitScope waiting;
    box.exec();
    m_closeRequest.SetBox(nullptr);
}

void CKalvorDlg::closeEvent(QCloseEvent* event) {
    if (m_closeRequest.HoldDuringWait(event))
        return;
    QDialog::closeEvent(event);
}

// ---- About ----

void CKalvorDlg::OnSysCommand(unsigned nID, long) {
    const unsigned command = nID & 0xFFFFu;
    if ((command & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
        return;
    }
}

void CKalvorDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(res::String(res::IDS_ABOUTBOX));
    about->setShortcut(QKeySequence::HelpContents);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    m_serialPorts->AddToMenu(menu);
    QAction* signs = menu.addAction(QStringLiteral("Si&gns..."));
    signs->setShortcut(SignsKey());
    connect(signs, &QAction::triggered, this, [this] { OpenSignsDialog(*this); });
    menu.addSeparator();
    m_tools->FillMenu(menu);
    menu.exec(event->globalPos());
}

} // namespace kalvor
