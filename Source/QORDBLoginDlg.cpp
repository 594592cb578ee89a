/*
 * Builds the modal login form and offers it to the connection code through a function pointer,
 * which a static object sets. RunLoginDialog checks the application and the thread, fills the
 * widgets, runs the form and copies the edits back only after acceptance. Text enters the widgets
 * through ToQt and leaves through From. The validator and Confirm share one test, Fits1251, so
 * that the conversion on the way out loses no character.
 */
#include "QORDBLoginDlg.h"

#include <memory>

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QValidator>

#include "CodePage.h"
#include "Exceptions.h"
#include "QORConsts.h"
#include "QORDatabase.h"

namespace {

// The detour over UTF-8 is needed because fromStdString reads its bytes as UTF-8; raw 1251 letters
// above 127 would come out wrong.
QString ToQt(const std::string& Text1251) { return QString::fromStdString(AnsiToUtf8(Text1251)); }

std::string From(const QLineEdit* Edit) { return WideToAnsi(Edit->text().toStdU16String()); }

// Whether code page 1251 holds every character of Text.
bool Fits1251(const QString& Text)
{
    // A round trip: a character that 1251 lacks does not survive it, so the texts differ. Cyrillic
    // letters come back equal, a Chinese character does not; an empty text fits.
    const std::u16string wide = Text.toStdU16String();
    return AnsiToWide(WideToAnsi(wide)) == wide;
}

// Refuses an input holding a character that 1251 cannot hold.
class T1251Validator : public QValidator {
public:
    explicit T1251Validator(QObject* Parent) : QValidator(Parent) {}

    State validate(QString& Input, int& /*Position*/) const override
    {
        // Never Intermediate, since further typing cannot mend a character that does not fit.
        // Invalid makes the edit refuse the keystroke or paste.
        return Fits1251(Input) ? Acceptable : Invalid;
    }
};

QFrame* NewBevel(QWidget* Parent, const char* Name, const QRect& Geometry)
{
    auto* bevel = new QFrame(Parent);
    bevel->setObjectName(Name);
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(Geometry);
    return bevel;
}

QLabel* NewLabel(QWidget* Parent, const char* Name, const QRect& Geometry)
{
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setGeometry(Geometry);
    return label;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const QRect& Geometry)
{
    auto* button = new QPushButton(Parent);
    button->setObjectName(Name);
    button->setGeometry(Geometry);
    // Push buttons in a QDialog are auto-default otherwise, and a focused Button2 would then take
    // Enter; this way Enter goes to Button1, the default.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name, const QRect& Geometry)
{
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    edit->setGeometry(Geometry);
    // setValidator does not take ownership; the edit as parent frees the validator.
    edit->setValidator(new T1251Validator(edit));
    return edit;
}

// Sets the hook while the unit is part of the program.
struct TLoginDialogHook {
    TLoginDialogHook() { LoginDialogProc = RunLoginDialog; }
    ~TLoginDialogHook()
    {
        // Clears the pointer only while it is still this unit's, so a handler installed later
        // stays.
        if (LoginDialogProc == RunLoginDialog) LoginDialogProc = nullptr;
    }
} LoginDialogHook;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TfrmQORDBLoginDlg

TfrmQORDBLoginDlg::TfrmQORDBLoginDlg(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName("frmQORDBLoginDlg");
    setFixedSize(293, 222);

    // Positions are absolute: 8 + 277 + 8 fills the width of 293. The frames are made first
    // because later siblings stack above earlier ones.
    Bevel1 = NewBevel(this, "Bevel1", QRect(8, 8, 277, 49));
    Bevel2 = NewBevel(this, "Bevel2", QRect(8, 64, 277, 113));
    Label1 = NewLabel(this, "Label1", QRect(16, 14, 261, 17));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    lbDBName = NewLabel(this, "lbDBName", QRect(16, 33, 261, 17));
    Label2 = NewLabel(this, "Label2", QRect(16, 77, 84, 17));
    Label3 = NewLabel(this, "Label3", QRect(16, 109, 84, 17));
    Label4 = NewLabel(this, "Label4", QRect(16, 141, 84, 17));
    Button1 = NewButton(this, "Button1", QRect(128, 187, 75, 25));
    Button2 = NewButton(this, "Button2", QRect(210, 187, 75, 25));
    EdUserName = NewEdit(this, "EdUserName", QRect(104, 74, 169, 23));
    EdPassword = NewEdit(this, "EdPassword", QRect(104, 106, 169, 23));
    EdRole = NewEdit(this, "EdRole", QRect(104, 138, 169, 23));

    EdPassword->setEchoMode(QLineEdit::Password);
    EdPassword->setStyleSheet("lineedit-password-character: 42");
    // A label's Alt shortcut works only through its buddy, the edit that gets the focus.
    Label2->setBuddy(EdUserName);
    Label3->setBuddy(EdPassword);
    Label4->setBuddy(EdRole);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(EdUserName, EdPassword);
    setTabOrder(EdPassword, EdRole);
    setTabOrder(EdRole, Button1);
    setTabOrder(Button1, Button2);
    EdPassword->setFocus();

    // Without a screen the window system places the form. An available area of 1920 x 1040 at 0, 0
    // has its centre at 959, 519; less 146 and 111 the corner is 813, 408.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    FormCreate();
}

void TfrmQORDBLoginDlg::FormCreate()
{
    setWindowTitle(ToQt(SLoginCaption));
    Label1->setText(ToQt(SLoginDatabaseLabel));
    Label2->setText(ToQt(SLoginUserNameLabel));
    Label3->setText(ToQt(SLoginPasswordLabel));
    Label4->setText(ToQt(SLoginRoleLabel));
    Button1->setText(ToQt(SLoginOKButton));
    Button2->setText(ToQt(SLoginCancelButton));
}

void TfrmQORDBLoginDlg::Confirm()
{
    // A validator does not hold back text put in with setText, so the texts are tested again here.
    for (QLineEdit* edit : {EdUserName, EdPassword, EdRole}) {
        if (!Fits1251(edit->text())) {
            edit->setFocus();
            QApplication::beep();
            return;
        }
    }
    accept();
}

// ---------------------------------------------------------------------------------------------
// RunLoginDialog

std::string LoginDisplayName(const std::string& DBName)
{
    // A 60-character name loses its middle 17 and shows 10 + 3 + 33 = 46. Above 45 the tail starts
    // at 13 or later, so the two pieces never overlap.
    if (DBName.size() <= 45) return DBName;
    return DBName.substr(0, 10) + "..." + DBName.substr(DBName.size() - 33);
}

bool RunLoginDialog(const std::string& DBName, std::string& UserName, std::string& Password,
                    std::string& RoleName)
{
    QCoreApplication* application = QCoreApplication::instance();
    // The cast gives null both without an application and for one that is no QApplication. It has
    // to come before the thread test, which dereferences the pointer.
    if (!qobject_cast<QApplication*>(application))
        throw Exception("The database login dialog needs the program's QApplication");
    if (QThread::currentThread() != application->thread())
        throw Exception("The database login dialog can only be shown on the thread of the QApplication");

    auto form = std::make_unique<TfrmQORDBLoginDlg>();
    form->lbDBName->setText(ToQt(LoginDisplayName(DBName)));
    form->EdUserName->setText(ToQt(UserName));
    form->EdRole->setText(ToQt(RoleName));
    // exec returns once the form is closed; the form object still lives, so its edits can be read
    // below.
    if (form->exec() != QDialog::Accepted) return false;
    UserName = From(form->EdUserName);
    RoleName = From(form->EdRole);
    Password = From(form->EdPassword);
    return true;
}
