// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace kalvor::sim {

namespace {

// A switch: its object name, its text, and the option it sets.
struct SwitchSpec {
    // The option is a pointer to a bool member of SimOptions, so MakeSwitches and ApplySwitches
    // read and write each field through the same table entry without naming it.
    const char* name;
    const char* text;
    bool SimOptions::*option;
};
// The order of this table is the order of the check boxes, two to a grid row. Each object name
// equals the name of the SimOptions field it sets.
const SwitchSpec kSwitches[] = {
    {"ackInvalid", "Answer invalid frames", &SimOptions::ackInvalid},
    {"ackBadChecksum", "Answer frames with a bad checksum", &SimOptions::ackBadChecksum},
    {"ackCutFrames", "Answer frames cut before their ETX", &SimOptions::ackCutFrames},
    {"answerEveryAddress", "Answer every address", &SimOptions::answerEveryAddress},
    {"loseSync", "Lose sync after stray bytes", &SimOptions::loseSync},
    {"tcpClose", "Close TCP instead of answering", &SimOptions::tcpClose},
    {"udpOversize", "Answer UDP with 11 bytes", &SimOptions::udpOversize},
};

// Every dot that paintEvent draws takes one of these two colours, so unlit dots stay visible as a
// dim grid.
const QColor kLit(255, 176, 0);
const QColor kDark(58, 40, 10);

} // namespace

CDotMatrix::CDotMatrix(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Builds m_dots before any frame comes, so paintEvent always has a kColumns by kRows image to
    // read.
    SetText({});
}

QSize CDotMatrix::sizeHint() const {
    // That is 150*4+8 = 608 by 16*4+8 = 72 pixels. The 8 is the 4-pixel margin that paintEvent
    // leaves on each side.
    return {kColumns * kDotPitch + 8, kRows * kDotPitch + 8};
}

void CDotMatrix::SetText(const QString& text) {
    m_text = text;
    // A fresh all-black image for each text, so nothing of the previous message stays lit.
    m_dots = QImage(kColumns, kRows, QImage::Format_Grayscale8);
    m_dots.fill(0);
    QPainter p(&m_dots);
    // A pixel font is what a sign has: no smoothing, lit or not.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // The pixel size is 14 for the 16 rows. Text wider than the 150 pixels of the image is cut off
    // at its right edge.
    font.setPixelSize(kRows - 2);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text starts at x = 1, so column 0 stays dark.
    p.drawText(QRect(1, 0, kColumns - 1, kRows), Qt::AlignLeft | Qt::AlignVCenter, text);
    update();
}

void CDotMatrix::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Smoothing here applies only to the round shape of each dot; which dots are lit was settled
    // without it in SetText.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int y = 0; y < kRows; ++y) {
        const uchar* line = m_dots.constScanLine(y);
        for (int x = 0; x < kColumns; ++x) {
            // A grey level above 100 of 255 counts as lit, so any stray grey pixel still ends up
            // as one of the two states.
            p.setBrush(line[x] > 100 ? kLit : kDark);
            // Dot x = 2 has its left edge at 4 + 2*4 = 12 and is 3 pixels wide, which leaves a
            // one-pixel gap before the next dot at 16.
            p.drawEllipse(
                QRectF(4 + x * kDotPitch, 4 + y * kDotPitch, kDotPitch - 1, kDotPitch - 1));
        }
    }
}

CSignView::CSignView(CDisplaySim& sim, QWidget* parent) : QWidget(parent), m_sim(sim) {
    setWindowTitle(QStringLiteral("kalvor-display-sim"));
    setObjectName(QStringLiteral("signView"));
    auto* layout = new QVBoxLayout(this);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("totals"));
    layout->addWidget(m_totals);

    // Holds the address rows, the waiting label and a trailing stretch. OnFrame inserts rows ahead
    // of the label, so the stretch stays last and keeps the rows at the top.
    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    // Shown until the first frame arrives; OnFrame hides it but leaves it in the layout.
    m_waiting = new QLabel(QStringLiteral("Waiting for a frame: ") + sim.ListeningLine(false));
    m_rowsLayout->addWidget(m_waiting);
    m_rowsLayout->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);
    layout->addWidget(MakeSwitches());

    connect(&sim, &CDisplaySim::frameReceived, this, &CSignView::OnFrame);
    // The totals count answers too, which go out after the frame's line.
    auto* refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this,
            [this] { m_totals->setText(m_sim.SummaryLine(false)); });
    // OnFrame updates the totals as well, but answers can be counted after the frame's signal.
    // Polling every 200 ms picks those up.
    refresh->start(std::chrono::milliseconds(200));
    m_totals->setText(sim.SummaryLine(false));
    resize(820, 560);
}

QWidget* CSignView::MakeSwitches() {
    auto* box = new QGroupBox(QStringLiteral("Misbehaviour (from the next frame)"), this);
    auto* form = new QFormLayout(box);
    const SimOptions options = m_sim.Options();
    m_reply = new QComboBox(box);
    m_reply->setObjectName(QStringLiteral("reply"));
    m_reply->addItems({QStringLiteral("ACK"), QStringLiteral("NAK"), QStringLiteral("nothing"),
                       QStringLiteral("garbage")});
    // The index is the Reply value, so the items must stay in the order of the enum: Ack, Nak,
    // None, Garbage.
    m_reply->setCurrentIndex(int(options.reply));
    form->addRow(QStringLiteral("Answer"), m_reply);
    m_delay = new QSpinBox(box);
    m_delay->setObjectName(QStringLiteral("delayMs"));
    m_delay->setRange(0, 60000);
    m_delay->setSuffix(QStringLiteral(" ms"));
    m_delay->setValue(options.delayMs);
    form->addRow(QStringLiteral("Delay"), m_delay);
    auto* grid = new QWidget(box);
    auto* flow = new QGridLayout(grid);
    flow->setContentsMargins(0, 0, 0, 0);
    int index = 0;
    for (const SwitchSpec& spec : kSwitches) {
        auto* check = new QCheckBox(QString::fromLatin1(spec.text), grid);
        check->setObjectName(QString::fromLatin1(spec.name));
        check->setChecked(options.*spec.option);
        connect(check, &QCheckBox::toggled, this, &CSignView::ApplySwitches);
        m_switches.insert(QString::fromLatin1(spec.name), check);
        // Two columns: the seventh switch (index 6) lands in row 3, column 0.
        flow->addWidget(check, index / 2, index % 2);
        ++index;
    }
    form->addRow(grid);
    // These are connected only after the initial values are set, and each check box's initial
    // state is set before its own connect, so building the panel never calls ApplySwitches.
    connect(m_reply, &QComboBox::currentIndexChanged, this, &CSignView::ApplySwitches);
    connect(m_delay, &QSpinBox::valueChanged, this, &CSignView::ApplySwitches);
    return box;
}

void CSignView::ApplySwitches() {
    // Starts from the current options, so fields without a switch here (ports, bus, count, failXor
    // and the rest) keep their values.
    SimOptions options = m_sim.Options();
    options.reply = Reply(m_reply->currentIndex());
    options.delayMs = m_delay->value();
    for (const SwitchSpec& spec : kSwitches)
        options.*spec.option = m_switches.value(QString::fromLatin1(spec.name))->isChecked();
    m_sim.SetOptions(options);
}

void CSignView::OnFrame(const FrameRecord& record) {
    m_totals->setText(m_sim.SummaryLine(false));
    const int address = record.address;
    auto it = m_rows.find(address);
    // The first frame for this address builds its row. A frame without an address (-1) gets a "No
    // address" row, which sorts before every real address.
    if (it == m_rows.end()) {
        m_waiting->hide();
        Row row;
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        auto* name = new QLabel(address >= 0 ? QStringLiteral("Address %1").arg(address)
                                             : QStringLiteral("No address"));
        name->setMinimumWidth(90);
        row.attribute = new QLabel;
        row.attribute->setObjectName(QStringLiteral("attribute%1").arg(address));
        row.attribute->setToolTip(QStringLiteral("Attribute character"));
        row.attribute->setStyleSheet(QStringLiteral(
            "QLabel { background: #3a280a; color: #ffb000; font: bold 16px monospace; "
            "padding: 2px 6px; }"));
        row.matrix = new CDotMatrix;
        row.matrix->setObjectName(QStringLiteral("matrix%1").arg(address));
        auto* details = new QWidget;
        auto* v = new QVBoxLayout(details);
        v->setContentsMargins(0, 0, 0, 0);
        row.bytes = new QLabel;
        row.bytes->setObjectName(QStringLiteral("bytes%1").arg(address));
        row.bytes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row.bytes->setWordWrap(true);
        row.counts = new QLabel;
        row.counts->setObjectName(QStringLiteral("counts%1").arg(address));
        v->addWidget(row.bytes);
        v->addWidget(row.counts);
        auto* top = new QWidget;
        auto* th = new QHBoxLayout(top);
        th->setContentsMargins(0, 0, 0, 0);
        th->addWidget(name);
        th->addWidget(row.attribute);
        th->addWidget(row.matrix);
        th->addStretch();
        auto* block = new QWidget;
        auto* bv = new QVBoxLayout(block);
        bv->addWidget(top);
        bv->addWidget(details);
        h->addWidget(block);
        // Rows in the order of their addresses.
        int index = 0;
        // Counts the rows with smaller addresses. With rows 48 and 50 present, address 49 gets
        // index 1 and lands between them.
        for (auto other = m_rows.cbegin(); other != m_rows.cend() && other.key() < address; ++other)
            ++index;
        m_rowsLayout->insertWidget(index, line);
        it = m_rows.insert(address, row);
    }
    // A reference into m_rows: the frame and valid counts build up per address across frames.
    Row& row = *it;
    ++row.frames;
    row.valid += record.valid ? 1 : 0;
    row.matrix->SetText(record.text);
    // Shows the character whose code is the attribute byte, or "?" when the frame had none.
    row.attribute->setText(record.attribute >= 0 ? QString(QChar(char16_t(record.attribute)))
                                                 : QStringLiteral("?"));
    // Bytes 0x02 0x31 show as "02 31".
    row.bytes->setText(QString::fromLatin1(record.raw.toHex(' ').toUpper()));
    // The two-argument arg fills %3 and %4, giving for example "frames 3, valid 2, last answer
    // ack, bad checksum".
    row.counts->setText(
        QStringLiteral("frames %1, valid %2, last answer %3%4")
            .arg(row.frames)
            .arg(row.valid)
            .arg(record.reply, record.badChecksum ? QStringLiteral(", bad checksum") : QString()));
}

void CSignView::closeEvent(QCloseEvent* event) {
    // The signal goes out before the base class handles the close.
    emit closed();
    QWidget::closeEvent(event);
}

QString CSignView::ShownText(int address) const {
    // A missing address gives an empty string. Otherwise the text comes from the dot matrix's
    // stored string, not from the image.
    const auto it = m_rows.find(address);
    return it == m_rows.end() ? QString() : it->matrix->Text();
}

QString CSignView::ShownAttribute(int address) const {
    const auto it = m_rows.find(address);
    return it == m_rows.end() ? QString() : it->attribute->text();
}

QString CSignView::ShownBytes(int address) const {
    const auto it = m_rows.find(address);
    return it == m_rows.end() ? QString() : it->bytes->text();
}

} // namespace kalvor::sim
