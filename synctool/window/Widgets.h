#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace vl::sync {

// An image that acts as a button (the close images).
class TClickImage : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    // Taking the press makes the release come here, not to the window below.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            emit clicked();
        }
    }
};

// Moves a frameless window when its own surface is dragged (child controls
// take their own presses).
class TWindowDrag {
  public:
    void Press(QWidget* w, QMouseEvent* e) {
        if (e->button() == Qt::LeftButton) {
            offset_ = e->globalPosition().toPoint() - w->frameGeometry().topLeft();
            dragging_ = true;
        }
    }
    void Move(QWidget* w, QMouseEvent* e) {
        if (dragging_ && (e->buttons() & Qt::LeftButton) != 0) {
            w->move(e->globalPosition().toPoint() - offset_);
        }
    }
    void Release() { dragging_ = false; }

  private:
    QPoint offset_;
    bool dragging_ = false;
};

}  // namespace vl::sync
