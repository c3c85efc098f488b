/*
 * Builds the error pop-up and animates its appearance. The constructor lays out the title strip,
 * the background, a read-only memo and a close image that only hides the window. RollIn places the
 * window at the bottom right of the available area and grows a mask upwards from its bottom row
 * over 250 ms. AddLine is the entry point: it rolls the pop-up in when hidden, then appends the
 * line and scrolls to it.
 */
#include "synctool/window/PopuForm.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>

#include "synctool/window/Pictures.h"

namespace vl::sync {

TfrmPopu::TfrmPopu(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName("frmPopu");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The size has to be fixed before roll_ reads height() as its end value below.
    setFixedSize(235, 194);

    imgBackGround_ = new QLabel(this);
    imgBackGround_->setObjectName("imgBackGround");
    imgBackGround_->setGeometry(0, 23, 235, 194 - 23);
    imgBackGround_->setPixmap(PopupPicture(imgBackGround_->size()));
    imgTitle_ = new QLabel(this);
    imgTitle_->setObjectName("imgTitle");
    imgTitle_->setGeometry(0, 0, 235, 23);
    imgTitle_->setPixmap(TitleStripPicture(imgTitle_->size()));
    lbPopuTitle_ = new QLabel(this);
    lbPopuTitle_->setObjectName("lbPopuTitle");
    lbPopuTitle_->setTextFormat(Qt::PlainText);
    lbPopuTitle_->setGeometry(6, 5, 200, 14);
    lbPopuTitle_->setStyleSheet("color: white; background: transparent;");
    mmPopu_ = new QPlainTextEdit(this);
    mmPopu_->setObjectName("mmPopu");
    mmPopu_->setGeometry(4, 33, 226, 151);
    mmPopu_->setReadOnly(true);
    mmPopu_->setFocusPolicy(Qt::NoFocus);
    mmPopu_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* pnlExit = new QWidget(this);
    pnlExit->setObjectName("pnlExit");
    pnlExit->setGeometry(215, 5, 17, 13);
    pnlExit->setCursor(Qt::PointingHandCursor);
    imgExit_ = new TClickImage(pnlExit);
    imgExit_->setObjectName("imgExit");
    imgExit_->setGeometry(0, 0, 17, 13);
    imgExit_->setPixmap(CloseButtonPicture());
    imgExit_->setCursor(Qt::PointingHandCursor);
    connect(imgExit_, &TClickImage::clicked, this, &QWidget::hide);

    roll_.setDuration(250);
    roll_.setStartValue(0);
    roll_.setEndValue(height());
    // Paints outside the mask are dropped, and a second roll-in reuses what
    // the window drew before it was hidden: each step repaints what it reveals.
    connect(&roll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The window reveals its bottom `shown` rows. For example, a value of 97 shows rows 97 to
        // 193. The minimum of 1 matters because an empty region removes the mask, which would
        // flash the whole window on the first step.
        int shown = std::max(1, v.toInt());
        setMask(QRegion(0, height() - shown, width(), shown));
        mmPopu_->viewport()->update();
    });
    connect(&roll_, &QVariantAnimation::finished, this, [this] {
        // Removing the mask shows the whole window and lets it take mouse clicks anywhere again.
        clearMask();
        mmPopu_->viewport()->update();
    });
}

void TfrmPopu::SetTitle(const QString& title) {
    lbPopuTitle_->setText(title);
}

QStringList TfrmPopu::Lines() const {
    // An empty memo yields a list with one empty string.
    return mmPopu_->toPlainText().split('\n');
}

void TfrmPopu::AddLine(const QString& line) {
    // Shown before the text moves: a memo scrolled while its window is hidden
    // moves the pixels of its last showing over what it paints anew.
    bool wasVisible = isVisible();
    if (!wasVisible) {
        // While a roll is running the window is already visible, so further lines do not restart
        // it; they only bring the pop-up to the front.
        RollIn();
    }
    mmPopu_->appendPlainText(line);
    mmPopu_->verticalScrollBar()->setValue(mmPopu_->verticalScrollBar()->maximum());
    if (wasVisible) {
        raise();
    }
}

void TfrmPopu::RollIn() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // For a 1024 x 768 area at (0, 0), the move below puts the pop-up at (779, 574): 10 px in from
    // the right edge, with its bottom on the area's bottom.
    QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    move(area.x() + area.width() - width() - 10, area.y() + area.height() - height());
    // The one-row mask is set before show(), so the first frame does not show the whole window
    // before the animation starts.
    setMask(QRegion(0, height() - 1, width(), 1));
    show();
    raise();
    ++rolls_;
    // stop() before start() makes a roll-in that follows a hide during an unfinished roll start
    // again from 0.
    roll_.stop();
    roll_.start();
}

}  // namespace vl::sync
