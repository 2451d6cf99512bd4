// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialPortsDlg.h"

#include "ComPortRegistry.h"
#include "FocusRing.h"
#include "SerialErrors.h"
#include "SerialLocks.h"
#include "SerialSettings.h"
#include "SharedLinePanel.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kalvor {

namespace {

// Column indices of the table, and ColCount, the number of columns it is built with.
enum Column { ColCom, ColDevice, ColState, ColAdapter, ColCount };
// Pixel caps for the Device and State columns, applied in Refresh after they are sized to their
// contents.
constexpr int kDeviceColumnMax = 380;
constexpr int kStateColumnMax = 300;

// Home folder shown as ~, as the user knows it.
QString Tilde(const QString& path) {
    // Only a path inside home followed by a slash is shortened: with home /home/user,
    // "/home/user/x.conf" becomes "~/x.conf", while "/home/user2/x" stays as it is. An empty home
    // or "/" is never replaced.
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace

CSerialPortsDlg::CSerialPortsDlg(CComPortRegistry& registry, std::function<int()> openComNumber,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_registry(registry), m_openComNumber(std::move(openComNumber)) {
    setWindowTitle(QStringLiteral("Serial ports"));
    setObjectName(QStringLiteral("serialPortsDialog"));

    // One row per COM number: row r stands for COM r+1.
    m_table = new QTableWidget(kComPortCount, ColCount, this);
    m_table->setObjectName(QStringLiteral("serialPortsTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("COM"), QStringLiteral("Device"),
                                        QStringLiteral("State"), QStringLiteral("Adapter")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // One tab stop: arrows move the selection, Tab moves on to the device. Each row is one line
    // as high as its text; a long state or device is cut, whole in its tooltip.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every cell gets an item up front, because Refresh and SelectCom reach cells through item(),
    // which has nothing to return for an empty cell.
    for (int row = 0; row < kComPortCount; ++row)
        for (int col = 0; col < ColCount; ++col)
            m_table->setItem(row, col, new QTableWidgetItem);

    m_deviceLabel = new QLabel(this);
    m_device = new QComboBox(this);
    m_device->setObjectName(QStringLiteral("serialPortsDevice"));
    m_device->setEditable(true);
    // Typed text is not added to the list. ChosenPath resolves it instead.
    m_device->setInsertPolicy(QComboBox::NoInsert);
    m_device->setMinimumContentsLength(40);
    m_device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_device->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    m_deviceLabel->setBuddy(m_device);
    m_assign = new QPushButton(QStringLiteral("&Assign"), this);
    m_assign->setObjectName(QStringLiteral("serialPortsAssign"));
    m_default = new QPushButton(QStringLiteral("&Default"), this);
    m_default->setObjectName(QStringLiteral("serialPortsDefault"));
    m_default->setToolTip(QStringLiteral("Back to /dev/ttyS<n-1>"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // With auto-default off, Enter typed in the device field does not click whichever button last
    // held the focus.
    close->setAutoDefault(false);
    m_assign->setAutoDefault(false);
    m_default->setAutoDefault(false);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("serialPortsNote"));
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its place is kept while it is empty: the buttons do not move when it comes and goes.
    m_note->setMinimumHeight(2 * m_note->fontMetrics().lineSpacing());
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* choose = new QHBoxLayout;
    choose->addWidget(m_deviceLabel);
    choose->addWidget(m_device, 1);
    choose->addWidget(m_assign);
    choose->addWidget(m_default);
    auto* buttons = new QHBoxLayout;
    auto* kept =
        new QLabel(QStringLiteral("Kept in %1. KALVOR_COM<n> in the environment comes first.")
                       .arg(Tilde(m_registry.FilePath())),
                   this);
    kept->setWordWrap(true);
    buttons->addWidget(kept, 1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(choose);
    layout->addWidget(m_note);
    layout->addLayout(buttons);
    // Starting size. The layout still decides the minimum.
    resize(900, 560);
    QWidget::setTabOrder(m_table, m_device);
    QWidget::setTabOrder(m_device, m_assign);
    QWidget::setTabOrder(m_assign, m_default);
    QWidget::setTabOrder(m_default, close);
    new CFocusRing(this);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Assign passes the resolved device. Default passes an empty path, which AssignSelected and
    // the registry treat as a return to /dev/ttyS<n-1>.
    connect(m_assign, &QPushButton::clicked, this, [this] { AssignSelected(ChosenPath()); });
    connect(m_default, &QPushButton::clicked, this, [this] { AssignSelected(QString()); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        // A row stays chosen whatever the keys (Ctrl+Space, Ctrl+Tab): the current one.
        if (SelectedCom() == 0 && m_table->currentRow() >= 0) {
            m_table->selectRow(m_table->currentRow());
            return;
        }
        // The device of the chosen row, ready to be changed.
        const int com = SelectedCom();
        // A COM number with a saved mapping shows its device in the field. Any other number leaves
        // the field empty, so a default or environment path is never offered for assignment.
        m_device->setEditText(com != 0 && m_registry.Map().At(com)
                                  ? m_registry.Map().At(com)->Shown(m_registry.Roots())
                                  : QString());
        // The note belonged to the row left behind, so it goes.
        m_note->clear();
        OnRowChanged();
    });
    // New or removed devices change both the device list and the adapter column. A mapping change
    // only needs the table.
    connect(&m_registry, &CComPortRegistry::devicesChanged, this, [this] {
        FillDevices();
        Refresh();
    });
    connect(&m_registry, &CComPortRegistry::mappingChanged, this, [this] { Refresh(); });
    // Refreshes once a second from construction on, so that holders of a port are picked up while
    // the dialog is open.
    m_refresh.setInterval(kSerialPortsRefresh);
    connect(&m_refresh, &QTimer::timeout, this, &CSerialPortsDlg::Refresh);
    m_refresh.start();

    // The order matters: the list and table are filled first, so that the selection made by
    // SelectCom(1) finds their contents when it fills the device field.
    FillDevices();
    Refresh();
    SelectCom(1);
    m_table->setFocus(Qt::OtherFocusReason);
}

// Numbers outside 1 to kComPortCount are ignored without a word.
void CSerialPortsDlg::SelectCom(int comNumber) {
    if (comNumber < 1 || comNumber > kComPortCount)
        return;
    // The current cell goes with the selection, so that the arrows start from it.
    m_table->setCurrentCell(comNumber - 1, ColCom);
    m_table->selectRow(comNumber - 1);
    m_table->scrollToItem(m_table->item(comNumber - 1, 0));
}

// 0 means no row is selected. With single selection, the first range's top row is the row itself:
// row 2 gives COM3.
int CSerialPortsDlg::SelectedCom() const {
    const QList<QTableWidgetSelectionRange> ranges = m_table->selectedRanges();
    return ranges.isEmpty() ? 0 : ranges.first().topRow() + 1;
}

void CSerialPortsDlg::FillDevices() {
    // clear() also empties the edit text, so what was typed is saved here and put back at the end.
    const QString typed = m_device->currentText();
    m_device->clear();
    for (const SerialDevice& d : m_registry.Devices()) {
        const QString path = d.StablePath(m_registry.Roots());
        QString text = path;
        // An item reads as the stable path, the kernel device in parentheses when it differs, and
        // the COM number it serves now. Example: "/dev/serial/by-id/x (/dev/ttyUSB0), now COM3".
        // Its data is the bare stable path.
        if (path != d.device)
            text += QStringLiteral(" (%1)").arg(d.device);
        const int com = m_registry.Map().NumberOf(d);
        if (com != 0)
            text += QStringLiteral(", now COM%1").arg(com);
        m_device->addItem(text, path);
        m_device->setItemData(m_device->count() - 1, WrapText(d.Summary()), Qt::ToolTipRole);
    }
    m_device->setEditText(typed);
}

// When the trimmed text matches a list entry exactly, the entry's bare path is returned and its
// annotations are dropped. Any other text, such as a typed "/dev/ttyUSB1", is returned as typed.
QString CSerialPortsDlg::ChosenPath() const {
    const QString text = m_device->currentText().trimmed();
    const int index = m_device->findText(text);
    return index >= 0 ? m_device->itemData(index).toString() : text;
}

void CSerialPortsDlg::Refresh() {
    // Port usage and the open COM number are taken once and shared by all rows of this refresh.
    const CPortUsage usage = CPortUsage::Take();
    const int open = m_openComNumber ? m_openComNumber() : 0;
    for (int n = 1; n <= kComPortCount; ++n) {
        const int row = n - 1;
        // ResolveComDevice takes the zero-based row, while n is the COM number.
        const ComDevice named = ResolveComDevice(row);
        QString device = named.path;
        QString origin;
        const SerialDevice* adapter = nullptr;
        // For a mapping, the adapter is the mapped device itself. For the environment and the
        // default, it is looked up by path.
        switch (named.source) {
        case ComSource::Environment:
            origin = QStringLiteral("set by KALVOR_COM%1").arg(n);
            device += QStringLiteral(" (KALVOR_COM%1)").arg(n);
            adapter = m_registry.DeviceAt(named.path);
            break;
        case ComSource::Mapping:
            origin = QStringLiteral("your choice, kept in %1").arg(Tilde(m_registry.FilePath()));
            adapter = m_registry.MappedDevice(n);
            break;
        case ComSource::Default:
            origin = QStringLiteral("default");
            device += QStringLiteral(" (default)");
            adapter = m_registry.DeviceAt(named.path);
            break;
        }
        // open == n lets the probe tell this window's own open port apart from another program's
        // hold on it.
        const PortStatus status = ProbePortState(named.path, open == n, usage);
        m_table->item(row, ColCom)->setText(QStringLiteral("COM%1").arg(n));
        m_table->item(row, ColDevice)->setText(device);
        m_table->item(row, ColDevice)->setToolTip(QStringLiteral("%1\n%2").arg(named.path, origin));
        m_table->item(row, ColState)->setText(status.text);
        m_table->item(row, ColState)->setToolTip(status.text);
        m_table->item(row, ColAdapter)->setText(adapter ? adapter->Summary() : QString());
        m_table->item(row, ColAdapter)
            ->setToolTip(adapter ? WrapText(adapter->Summary()) : QString());
    }
    // Long by-id names and holders do not push the adapter out of sight: their columns stop
    // at a width, and the whole text is in the tooltip.
    m_table->resizeColumnToContents(ColCom);
    for (const auto& [column, widest] :
         {std::pair{ColDevice, kDeviceColumnMax}, std::pair{ColState, kStateColumnMax}}) {
        // Example: a Device column that would need 450 pixels is cut to 380.
        m_table->resizeColumnToContents(column);
        if (m_table->columnWidth(column) > widest)
            m_table->setColumnWidth(column, widest);
    }
    // The selected row's buttons depend on the mapping just read, so they are set again.
    OnRowChanged();
}

// A second call returns the panel already added.
CSharedLinePanel* CSerialPortsDlg::AddSharedLine(CSignLinks& links,
                                                 std::function<FormValues()> form) {
    if (m_sharedLine)
        return m_sharedLine;
    m_sharedLine = new CSharedLinePanel(m_registry, links, std::move(form), this);
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->insertWidget(box->count() - 1, m_sharedLine);
    m_sharedLine->SetCom(SelectedCom());
    return m_sharedLine;
}

// Refresh calls this every second, so the note is set here only for the environment case and never
// cleared. The result of an Assign stays on screen.
void CSerialPortsDlg::OnRowChanged() {
    const int com = SelectedCom();
    if (m_sharedLine)
        m_sharedLine->SetCom(com);
    // A non-empty KALVOR_COM<n> overrides any mapping, so Assign and Default are disabled for that
    // row. Default also needs a saved mapping to undo.
    const bool fromEnvironment = com != 0 && !EnvironmentComDevice(com).isEmpty();
    m_deviceLabel->setText(com != 0 ? QStringLiteral("Device for COM%1:").arg(com)
                                    : QStringLiteral("Device:"));
    m_assign->setEnabled(com != 0 && !fromEnvironment);
    m_default->setEnabled(com != 0 && !fromEnvironment && m_registry.Map().At(com).has_value());
    if (fromEnvironment)
        m_note->setText(QStringLiteral("COM%1 is set by KALVOR_COM%1 in the environment, which "
                                       "comes before any choice made here.")
                            .arg(com));
}

bool CSerialPortsDlg::AssignSelected(const QString& path) {
    const int com = SelectedCom();
    if (com == 0)
        return false;
    QString why;
    // On refusal the table is left as it was, and the registry's reason goes into the note.
    if (!m_registry.Assign(com, path, &why)) {
        m_note->setText(QStringLiteral("COM%1 cannot stand for %2: %3.").arg(com).arg(path, why));
        return false;
    }
    // Example: an empty path for COM3 gives "COM3 is /dev/ttyS2 again." Otherwise the path is
    // shown as the registry stored it.
    m_note->setText(path.isEmpty()
                        ? QStringLiteral("COM%1 is /dev/ttyS%2 again.").arg(com).arg(com - 1)
                        : QStringLiteral("COM%1 is %2.").arg(com).arg(m_registry.MappedPath(com)));
    // The device list is refilled because its "now COM<n>" marks have changed.
    FillDevices();
    Refresh();
    return true;
}

} // namespace kalvor
