// The splash shown while the program starts: borderless, white, centred, one picture.
#pragma once

#include <QWidget>

namespace ui {

class TSplash : public QWidget {
  public:
    TSplash();

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace ui
