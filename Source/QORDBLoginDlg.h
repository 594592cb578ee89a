// The database login dialog: user name, password and role asked before a connection with
// UseLoginPrompt attaches. Linking this unit into a program sets the connection's hook
// LoginDialogProc to RunLoginDialog at start-up and clears it at exit; without it a connection that
// asks for a login fails with "Unable to find Database login dialog. ".
//
// Built on Qt Widgets, apart from the Qt-free library. Texts stay in code page 1251 outside this
// unit; they become UTF-8 only in the dialog's widgets. The edits refuse characters that 1251
// cannot hold, so no value comes back with "?" in place of a character.
#pragma once

#include <string>

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog, 293 x 222 logical pixels, fixed size, centred on the screen. Its widgets carry
// their names as object names (Bevel1, Label1, lbDBName, EdUserName, EdPassword, EdRole, Button1,
// Button2, ...), so they can be found with findChild.
class TfrmQORDBLoginDlg : public QDialog {
public:
    explicit TfrmQORDBLoginDlg(QWidget* Parent = nullptr);

    // The captions of the form and its widgets from the library's messages.
    void FormCreate();

    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lbDBName = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* EdUserName = nullptr;
    QLineEdit* EdPassword = nullptr;
    QLineEdit* EdRole = nullptr;

private:
    // Button1: closes with OK only when every edit holds text that 1251 can hold; otherwise the
    // first edit that does not is focused and the dialog stays.
    void Confirm();
};

// The name as the dialog shows it: a name over 45 characters (of its 1251 text) becomes its first
// 10 characters, "..." and its last 33.
std::string LoginDisplayName(const std::string& DBName);

// Shows the dialog modally for the database DBName with UserName and RoleName in their edits and an
// empty password. OK: the three values take the edits' texts (1251) and the answer is true;
// otherwise they stay unchanged and the answer is false. Must run on the thread of the program's
// QApplication: without one, or on another thread, it raises Exception and leaves Qt untouched.
bool RunLoginDialog(const std::string& DBName, std::string& UserName, std::string& Password,
                    std::string& RoleName);
