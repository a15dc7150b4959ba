// The engine's dialogs as a hook: a program with a user interface installs real windows; with
// none installed the components ask nothing, as in silent mode.
#pragma once

#include <string>

namespace vex {

class TVexDialogs {
  public:
    virtual ~TVexDialogs() = default;
    // The modal password dialog "Database authentication", name shown above the edit: true when
    // OK was pressed, with the typed text in password.
    virtual bool PasswordDialog(const std::string& name, std::string& password) = 0;
    // A question with Yes and No buttons; true for Yes.
    virtual bool ConfirmYesNo(const std::string& text) = 0;
    // Boxes with one OK button.
    virtual void ShowInformation(const std::string& text) = 0;
    virtual void ShowWarning(const std::string& text) = 0;
    // The wait form of a long operation (maintenance, transfer): shown with the operation's text,
    // its bar moved to percentDone, closed. WaitProgress answers false once Abort was pressed.
    // Without a wait form of its own a program keeps these as they are.
    virtual void ShowWait(const std::string& /*text*/) {}
    virtual bool WaitProgress(double /*percentDone*/) { return true; }
    virtual void CloseWait() {}
};

// Installs the dialogs (not owned; nullptr removes them). The caller keeps them alive while
// installed.
void SetDialogs(TVexDialogs* dialogs);
TVexDialogs* Dialogs();

}  // namespace vex
