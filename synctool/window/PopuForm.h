#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QVariantAnimation>
#include <QWidget>

#include "synctool/window/Widgets.h"

namespace vl::sync {

// The error pop-up: a running list of time-stamped lines that rolls in at
// the bottom right of the primary screen's available area. It never takes
// the focus; its close image hides it and the lines stay.
class TfrmPopu : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmPopu(QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    // Appends the line, shows the last line and shows the pop-up: rolled in
    // when hidden, brought to the front when already visible.
    void AddLine(const QString& line);
    QStringList Lines() const;
    // How often the pop-up rolled in (tests).
    int Rolls() const { return rolls_; }
    bool Rolling() const { return roll_.state() == QAbstractAnimation::Running; }

  protected:
    void mousePressEvent(QMouseEvent* e) override { drag_.Press(this, e); }
    void mouseMoveEvent(QMouseEvent* e) override { drag_.Move(this, e); }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.Release(); }

  private:
    void RollIn();

    QLabel* imgTitle_;
    QLabel* imgBackGround_;
    QLabel* lbPopuTitle_;
    QPlainTextEdit* mmPopu_;
    TClickImage* imgExit_;
    QVariantAnimation roll_;
    TWindowDrag drag_;
    int rolls_ = 0;
};

}  // namespace vl::sync
