/*
 * Puts the converter's form on a Qt window and keeps the program's own event loop turning inside
 * Qt's. The form sees only the IConvMainWindow methods: its calls go out through them to the
 * widgets, and clicks come back through RunHandler, which turns a thrown exception into a message
 * box. TConvApplication arms one timer for the program loop's next due work and runs the idle
 * handler before Qt sleeps. Text is ANSI on the form's side and QString on Qt's, converted at this
 * border. The window must be laid out before the form is attached, and the form must outlive it.
 */
#include "cnvMainWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <cstdio>

#include "CodePage.h"
#include "EventLoop.h"
#include "pQORDatabase.h"

// =============================================================================================
// Text and scale

QString QtText(const std::string& Text)
{
    std::string lines;
    lines.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        // Folds both "\r\n" and a lone "\r" into "\n": "a\r\nb\rc" becomes "a\nb\nc". The index
        // skips the "\n" of a pair, which would otherwise give an empty line.
        if (Text[i] != '\r') {
            lines += Text[i];
        } else {
            lines += '\n';
            if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        }
    }
    return QString::fromStdString(AnsiToUtf8(lines));
}

std::string AnsiText(const QString& Text) { return Utf8ToAnsi(Text.toStdString()); }

int ScaleStored(int StoredPixels, int PixelsPerInch)
{
    // A resolution of zero or less cannot be divided by sensibly, so the length is taken as
    // already being at 96 per inch.
    if (PixelsPerInch <= 0) return StoredPixels;
    // Rounds to the nearest pixel: 15 pixels stored at 120 per inch give 15 * 96 / 120 = 12.
    return static_cast<int>(std::lround(StoredPixels * 96.0 / PixelsPerInch));
}

// =============================================================================================
// Failures and the application

namespace {
std::string& TitleStorage()
{
    // Built on first use, so the title can be set or read even while other static objects are
    // still being constructed.
    static std::string title;
    return title;
}

// A modal box with one OK button over its owner (none: over the screen). A box stays usable over a
// disabled owner, as the run's boxes need.
void ShowBox(QWidget* Owner, QMessageBox::Icon Icon, const std::string& Caption, const std::string& Text)
{
    QMessageBox box(Icon, QtText(Caption), QtText(Text), QMessageBox::Ok, Owner);
    // Runs a nested event loop and returns only when the box is dismissed; timers, and with them
    // the program loop, go on firing meanwhile.
    box.exec();
}

void ShowErrorText(const std::string& Text)
{
    // No widget can exist without the application object, so a failure that early or that late
    // goes to the error stream.
    if (!QApplication::instance()) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(Text).c_str());
        return;
    }
    ShowBox(QApplication::activeWindow(), QMessageBox::Critical, ApplicationTitle(), Text);
}

// The screen cursor: one override of Qt's, changed in place, removed for the default.
TCursor gScreenCursor = crDefault;

void SetScreenCursor(TCursor Value)
{
    // Equal values end here, so a repeated crDefault cannot pop an override that this function did
    // not push. Qt's cursors form a stack, and this function keeps its share of it at one entry at
    // most.
    if (Value == gScreenCursor) return;
    if (Value == crDefault)
        QGuiApplication::restoreOverrideCursor();
    else if (gScreenCursor == crDefault)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    gScreenCursor = Value;
}
}  // namespace

QTranslator* InstallQtTranslations(const QLocale& Locale)
{
    // The application object becomes the owner, so it must exist before this call. On a failed
    // load the translator is deleted at once and the caller gets null.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(Locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

const std::string& ApplicationTitle() { return TitleStorage(); }
void SetApplicationTitle(const std::string& Title) { TitleStorage() = Title; }

void ShowException(std::exception_ptr Error)
{
    std::string text;
    try {
        // Rethrown only to sort it by type, so Error must hold an exception. EAbort is caught
        // ahead of Exception because it ends an action silently, without a box.
        std::rethrow_exception(Error);
    } catch (const EAbort&) {
        return;
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "Unknown exception";
    }
    // Showing the box can itself throw. The text then goes to the error stream, so that nothing
    // escapes into the Qt code that called.
    try {
        ShowErrorText(text);
    } catch (...) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(text).c_str());
    }
}

void RunHandler(const std::function<void()>& Handler)
{
    // Slots run inside Qt's event delivery, which exceptions must not cross; the window's click
    // handlers therefore go through here.
    try {
        Handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

TConvApplication::TConvApplication() : FTimer(new QTimer(this))
{
    // Each firing pumps once, and PumpProgramLoop then arms the timer again for whatever is due
    // next, so the interval follows the work instead of polling.
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, [this] { PumpProgramLoop(); });
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { AboutToBlock(); });

    TEventLoop& loop = TEventLoop::Current();
    loop.SetExceptionHandler(ShowException);
    // Any thread may post to the loop: the timer is re-armed on this thread.
    loop.SetWakeUpHook([this] { QMetaObject::invokeMethod(this, [this] { ArmTimer(); }, Qt::QueuedConnection); });
    ShowErrorMessageProc = ShowErrorText;
    // Work posted before the hook was set woke nobody; this first arming picks it up.
    ArmTimer();
}

TConvApplication::~TConvApplication()
{
    TEventLoop& loop = TEventLoop::Current();
    // The hook captures this object, so it has to go before the object does, or a later post would
    // call into a destroyed one.
    loop.SetWakeUpHook(nullptr);
    loop.SetExceptionHandler(nullptr);
    // Cleared only while it is still the procedure set by the constructor; a replacement installed
    // since then stays.
    if (ShowErrorMessageProc == ShowErrorText) ShowErrorMessageProc = nullptr;
    SetScreenCursor(crDefault);
}

void TConvApplication::PumpProgramLoop()
{
    // RunHandler keeps a failure from skipping ArmTimer, without which the program loop would
    // stand still until the next post.
    RunHandler([] { TEventLoop::Current().ProcessMessages(); });
    ArmTimer();
}

void TConvApplication::ArmTimer()
{
    const int64_t due = TEventLoop::Current().NextTimeoutMs();
    // A negative time means nothing is waiting. The timer can stop, because the wake-up hook arms
    // it again on the next post.
    if (due < 0)
        FTimer->stop();
    else
        FTimer->start(static_cast<int>(std::min<int64_t>(due, INT_MAX)));
}

// Nothing here may wait for the user: a failure is shown once the loop has turned.
void TConvApplication::AboutToBlock()
{
    if (!FIdleHandler) return;
    try {
        // True asks for another idle pass: waking the dispatcher keeps it from sleeping, and it
        // comes back here before it next blocks.
        if (FIdleHandler())
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    } catch (...) {
        // Captured here because the lambda runs after this handler has ended, when there is no
        // current exception left to ask for.
        std::exception_ptr error = std::current_exception();
        QTimer::singleShot(0, this, [error] { ShowException(error); });
    }
}

// =============================================================================================
// The window

namespace {
QFont WithWeight(QFont Font, bool Bold)
{
    Font.setBold(Bold);
    return Font;
}

// "text|mask|text|mask" as Qt's name filters "text (mask)"; masks separated by ";" become blanks.
QStringList NameFilters(const std::string& Filter)
{
    const QStringList parts = QtText(Filter).split('|');
    QStringList filters;
    // Takes the parts in pairs: "Data|*.a;*.b" gives "Data (*.a *.b)". A last text without a mask
    // is dropped, and an empty filter gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters;
}
}  // namespace

TConvMainWindow::TConvMainWindow(TConvMainFM& Form) : QDialog(nullptr), FForm(Form)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QtText(Form.Caption()));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    // The stored layout was made for an 8-point font at its resolution.
    QFont small = font();
    // Set before BuildLayout, which derives its plain and bold fonts from this one and sizes the
    // labels to their text.
    small.setPixelSize(Scaled(13));
    setFont(small);
    BuildLayout();
    setFixedSize(Scaled(Form.ClientWidth()), Scaled(Form.ClientHeight()));
    // FormCreate may call back through the window interface, so the widgets and this link have to
    // be in place first.
    FForm.SetWindow(this);
    RunHandler([this] { FForm.FormCreate(nullptr); });
}

TConvMainWindow::~TConvMainWindow()
{
    // The form outlives the window and must not keep a pointer to it.
    FForm.SetWindow(nullptr);
    SetScreenCursor(crDefault);
}

// The stored layout: the client-aligned panel holds the two database groups at the top, the
// button panel and the progress bar above it at the bottom, and in between the password, the card
// options and laFamily at their stored places.
void TConvMainWindow::BuildLayout()
{
    auto* pnMain = new QVBoxLayout(this);
    pnMain->setContentsMargins(0, 0, 0, 0);
    pnMain->setSpacing(0);
    // The form decides the window's height, as when CopyStaff makes room for the bar, so the
    // layout must not impose a minimum taken from its contents.
    pnMain->setSizeConstraint(QLayout::SetNoConstraint);

    pnMain->addWidget(BuildDatabaseGroup(this, ConvMainTexts::GroupTamsk, ConvMainTexts::HintTamsk,
                                         lePathDBTamsk, sbBrowseTamsk));
    pnMain->addWidget(BuildDatabaseGroup(this, ConvMainTexts::GroupVorn, ConvMainTexts::HintVorn, lePathDBVorn,
                                         sbBrowseVorn));
    // The only stretching row: it takes the height that the fixed rows leave over.
    pnMain->addWidget(BuildMiddle(this), 1);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(Scaled(22));
    pnMain->addWidget(ProgressBar);
    pnMain->addWidget(BuildButtons(this));

    connect(sbBrowseTamsk, &QPushButton::clicked, this, [this] {
        RunHandler([this] { FForm.sbBrowseTamskClick(nullptr); });
    });
    connect(sbBrowseVorn, &QPushButton::clicked, this, [this] {
        RunHandler([this] { FForm.sbBrowseVornClick(nullptr); });
    });
    connect(btnConvert, &QPushButton::clicked, this, [this] {
        RunHandler([this] { FForm.ExecuteConvert(nullptr); });
    });
    connect(btnEnd, &QPushButton::clicked, this, [this] { RunHandler([this] { FForm.btnEndClick(nullptr); }); });
}

QWidget* TConvMainWindow::BuildDatabaseGroup(QWidget* Parent, const char* Caption, const char* Hint,
                                             QLineEdit*& Edit, QPushButton*& Browse)
{
    auto* group = new QGroupBox(QtText(Caption), Parent);
    group->setFont(WithWeight(font(), true));
    // BuildMiddle counts two of these heights in kTop; a change here has to be made there too.
    group->setFixedHeight(Scaled(77));
    // Children inherit the group's bold font, so the label and the edit are given the normal
    // weight explicitly.
    const QFont plain = WithWeight(font(), false);

    auto* label = new QLabel(QtText(ConvMainTexts::PathLabel), group);
    label->setFont(plain);
    label->move(Scaled(12), Scaled(22));
    label->adjustSize();

    Edit = new QLineEdit(group);
    Edit->setFont(plain);
    Edit->setGeometry(Scaled(12), Scaled(40), Scaled(526), Scaled(26));
    label->setBuddy(Edit);

    Browse = new QPushButton(group);
    Browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    Browse->setToolTip(QtText(Hint));
    Browse->setGeometry(Scaled(540), Scaled(40), Scaled(26), Scaled(26));
    // Buttons in a dialog are auto-default unless told otherwise and could then answer the Enter
    // key.
    Browse->setAutoDefault(false);
    Browse->setFocusPolicy(Qt::NoFocus);  // a speed button takes no focus
    return group;
}

QWidget* TConvMainWindow::BuildMiddle(QWidget* Parent)
{
    // Positions below are stored from the top of the client area; this panel starts below the two
    // groups.
    constexpr int kTop = 2 * 77;
    auto* middle = new QWidget(Parent);

    auto* passwordLabel = new QLabel(QtText(ConvMainTexts::PasswordLabel), middle);
    // With kTop at 154, the stored 159 lands 5 stored pixels below the top of this panel.
    passwordLabel->move(Scaled(12), Scaled(159 - kTop));
    passwordLabel->adjustSize();
    leAdminPasswVorn = new QLineEdit(QtText(ConvMainTexts::DefaultPassword), middle);
    leAdminPasswVorn->setEchoMode(QLineEdit::Password);
    leAdminPasswVorn->setGeometry(Scaled(12), Scaled(177 - kTop), Scaled(266), Scaled(26));
    passwordLabel->setBuddy(leAdminPasswVorn);

    auto* gbCopyCards = new QGroupBox(QtText(ConvMainTexts::GroupCards), middle);
    // Right of the password edit, below its long label and above laFamily.
    gbCopyCards->setGeometry(Scaled(292), Scaled(182 - kTop), Scaled(272), Scaled(54));
    cxCopyStaffCards = new QCheckBox(QtText(ConvMainTexts::StaffCards), gbCopyCards);
    cxCopyStaffCards->move(Scaled(14), Scaled(24));
    cxCopyStaffCards->adjustSize();
    cxCopyGuestCards = new QCheckBox(QtText(ConvMainTexts::GuestCards), gbCopyCards);
    cxCopyGuestCards->move(Scaled(150), Scaled(24));
    cxCopyGuestCards->adjustSize();

    laFamily = new QLabel(middle);
    // The card group ends at stored 182 + 54 = 236, so a top of 240 leaves 4 pixels between them.
    laFamily->setGeometry(Scaled(209), Scaled(240 - kTop), Scaled(360), Scaled(27));
    laFamily->setFont(WithWeight(font(), true));
    laFamily->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A label normally lets its parent's background show through; filling it makes the Window
    // colour set below visible.
    laFamily->setAutoFillBackground(true);
    QPalette highlighted = laFamily->palette();
    highlighted.setColor(QPalette::Window, highlighted.color(QPalette::Highlight));
    laFamily->setPalette(highlighted);
    return middle;
}

QWidget* TConvMainWindow::BuildButtons(QWidget* Parent)
{
    auto* pnlButtons = new QWidget(Parent);
    pnlButtons->setFixedHeight(Scaled(51));
    const QFont bold = WithWeight(font(), true);

    btnConvert = new QPushButton(QtText(ConvMainTexts::Convert), pnlButtons);
    btnConvert->setFont(bold);
    btnConvert->setGeometry(Scaled(96), Scaled(9), Scaled(180), Scaled(33));

    btnEnd = new QPushButton(QtText(ConvMainTexts::End), pnlButtons);
    btnEnd->setFont(bold);
    btnEnd->setGeometry(Scaled(300), Scaled(9), Scaled(180), Scaled(33));
    // Enter presses this button, unless another auto-default button such as btnConvert has the
    // focus.
    btnEnd->setDefault(true);
    return pnlButtons;
}

void TConvMainWindow::showEvent(QShowEvent* Event)
{
    // Show events also come when a minimised window is restored; the flag keeps the window where
    // the user has moved it.
    if (!FCentred) {
        FCentred = true;
        if (QScreen* shownOn = screen()) move(shownOn->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(Event);
}

// A window manager's close arrives even while the window is disabled; while a run is active the
// run still uses the window and its components, so the close is refused.
void TConvMainWindow::closeEvent(QCloseEvent* Event)
{
    if (FForm.RunActive()) {
        Event->ignore();
        return;
    }
    // Bypasses QDialog's handler on purpose: that one calls reject(), which does nothing here, and
    // then refuses the close because the window is still visible.
    QWidget::closeEvent(Event);
}

// The window is the program's main window, not a dialog that Escape dismisses.
void TConvMainWindow::keyPressEvent(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Escape) {
        Event->ignore();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// QDialog's own ways of dismissing a dialog end here without hiding the window; closing goes
// through closeEvent instead.
void TConvMainWindow::reject() {}

bool TConvMainWindow::Idle()
{
    // Reports whether the form's idle pass switched the Convert button. An idle handler that
    // passes this on gets another pass after a change and lets Qt sleep once the state has
    // settled.
    const bool before = FConvertEnabled;
    FForm.Idle();
    return before != FConvertEnabled;
}

// ---- IConvMainWindow ----

std::string TConvMainWindow::PathDBTamsk() const { return AnsiText(lePathDBTamsk->text()); }
void TConvMainWindow::SetPathDBTamsk(const std::string& Value) { lePathDBTamsk->setText(QtText(Value)); }
std::string TConvMainWindow::PathDBVorn() const { return AnsiText(lePathDBVorn->text()); }
void TConvMainWindow::SetPathDBVorn(const std::string& Value) { lePathDBVorn->setText(QtText(Value)); }
std::string TConvMainWindow::AdminPasswVorn() const { return AnsiText(leAdminPasswVorn->text()); }
bool TConvMainWindow::CopyStaffCards() const { return cxCopyStaffCards->isChecked(); }
bool TConvMainWindow::CopyGuestCards() const { return cxCopyGuestCards->isChecked(); }

bool TConvMainWindow::Enabled() const { return isEnabled(); }
void TConvMainWindow::SetEnabled(bool Value) { setEnabled(Value); }
int TConvMainWindow::Height() const { return height(); }
void TConvMainWindow::SetHeight(int Value)
{
    // The window has a fixed size, so a plain resize would be held to the old height.
    setFixedHeight(Value);
    // The run goes on without turning the event loop: lay the window out and paint it at once, or
    // it would keep showing the old layout (the bar, or buttons cut off) until the run ends. The
    // window system's answer to the resize is taken first (no input: the window is disabled then
    // anyway), so that the paint reaches the window at its new size.
    if (!isVisible()) return;
    layout()->activate();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}
// Passes through closeEvent, so it has no effect while a run is active.
void TConvMainWindow::Close() { close(); }

TCursor TConvMainWindow::Cursor() const { return gScreenCursor; }
void TConvMainWindow::SetCursor(TCursor Value) { SetScreenCursor(Value); }

void TConvMainWindow::MessageBox(const std::string& Text, const std::string& Caption, unsigned Style,
                                 TMessageBoxOwner Owner)
{
    // The mask isolates the icon bits of the Windows style value: 0x10 is the error icon, while
    // 0x30, a warning, shows none. The button bits are not looked at, as the box has just OK.
    const QMessageBox::Icon icon = (Style & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon;
    ShowBox(Owner == mboMainWindow ? this : nullptr, icon, Caption, Text);
}

std::string TConvMainWindow::FamilyCaption() const { return AnsiText(laFamily->text()); }
void TConvMainWindow::SetFamilyCaption(const std::string& Value) { laFamily->setText(QtText(Value)); }
// Reads the label's own hidden flag; isVisible() would also be false whenever the window itself is
// not shown.
bool TConvMainWindow::FamilyVisible() const { return !laFamily->isHidden(); }
void TConvMainWindow::SetFamilyVisible(bool Value) { laFamily->setVisible(Value); }

int TConvMainWindow::ProgressPosition() const { return ProgressBar->value(); }
void TConvMainWindow::SetProgressPosition(int Value) { ProgressBar->setValue(Value); }
int TConvMainWindow::ProgressMax() const { return ProgressBar->maximum(); }
// QProgressBar resets itself when its value falls outside the new range, which is why CopyStaff
// sets the position to 0 first. For 12 employees it asks for 12 / 5 cut to 2, plus 1, so 3: two
// full batches and the final step.
void TConvMainWindow::SetProgressMax(int Value) { ProgressBar->setMaximum(Value); }
bool TConvMainWindow::ProgressVisible() const { return !ProgressBar->isHidden(); }
void TConvMainWindow::SetProgressVisible(bool Value) { ProgressBar->setVisible(Value); }
// The fixed height from BuildLayout, valid even while the bar is hidden or not yet laid out.
// CopyStaff adds it to the window and later subtracts it, so both calls must give the same number.
int TConvMainWindow::ProgressBarHeight() const { return ProgressBar->maximumHeight(); }

bool TConvMainWindow::ConvertEnabled() const { return FConvertEnabled; }
void TConvMainWindow::SetConvertEnabled(bool Value)
{
    // Kept apart from the widget, whose isEnabled() is also false while the whole window is
    // disabled; Idle needs the button's own state.
    FConvertEnabled = Value;
    btnConvert->setEnabled(Value);
}
bool TConvMainWindow::EndEnabled() const { return FEndEnabled; }
void TConvMainWindow::SetEndEnabled(bool Value)
{
    FEndEnabled = Value;
    btnEnd->setEnabled(Value);
}

bool TConvMainWindow::ExecuteOpenDialog(TOpenDialogSettings& Dialog)
{
    // Made on first use and then shared by later calls, so title, filters and suffix are set anew
    // each time.
    if (!OpenDialog) {
        OpenDialog = new QFileDialog(this);
        // Set before the other properties, as Qt requires for this option.
        OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
        OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog->setFileMode(QFileDialog::AnyFile);
        OpenDialog->setSizeGripEnabled(true);
    }
    OpenDialog->setWindowTitle(QtText(Dialog.Title));
    OpenDialog->setNameFilters(NameFilters(Dialog.Filter));
    OpenDialog->setDefaultSuffix(QtText(Dialog.DefaultExt));
    // With an empty name, whatever the dialog had selected before is left alone.
    if (!Dialog.FileName.empty()) OpenDialog->selectFile(QtText(Dialog.FileName));
    // Cancelling leaves Dialog.FileName as the caller passed it.
    if (OpenDialog->exec() != QDialog::Accepted) return false;
    const QStringList chosen = OpenDialog->selectedFiles();
    if (chosen.isEmpty()) return false;
    Dialog.FileName = AnsiText(chosen.first());
    return true;
}

void TConvMainWindow::ProcessMessages()
{
    // Serves both queues, Qt's events first and then the program loop's. User input can arrive
    // here in the middle of a run, which is why closeEvent checks RunActive.
    QCoreApplication::processEvents();
    TEventLoop::Current().ProcessMessages();
}
