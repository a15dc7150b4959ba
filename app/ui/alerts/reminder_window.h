// The reminder window: one always-on-top window centred on the screen that holds every reminder
// added since the start and shows one at a time in rich text, with its picture, a "%d of %d"
// pager and a delete button. It hides itself after its display time.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QTextBrowser;
class QTimer;
class QToolButton;

namespace ui {

class ReminderWindow : public QWidget {
  public:
    enum Image { Birthday = 0, Event = 1 };

    explicit ReminderWindow(QWidget* parent = nullptr);

    void addMessage(const QString& html, Image image);
    int count() const { return static_cast<int>(messages_.size()); }
    int current() const { return current_; }  // 0-based; -1 when empty
    QString currentHtml() const;
    // Shows the window with its messages (from the first), centred; nothing when it is empty.
    void showMessages();
    void next();
    void previous();
    void deleteCurrent();
    QString positionText() const;  // "%d of %d"

    void setDisplayTime(int ms);

  private:
    struct Message {
        QString html;
        Image image;
    };
    void showCurrent();

    std::vector<Message> messages_;
    int current_ = -1;
    QLabel* picture_ = nullptr;
    QTextBrowser* text_ = nullptr;
    QLabel* position_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* delete_ = nullptr;
    QTimer* hideTimer_ = nullptr;
};

}  // namespace ui
