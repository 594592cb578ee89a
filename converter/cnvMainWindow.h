// The converter's main window on Qt Widgets, and what joins Qt's event loop to the program's.
//
// TConvMainWindow shows a TConvMainFM: it lays out the stored window (positions stored for 120
// pixels per inch, scaled into Qt's logical pixels), implements IConvMainWindow for the form's
// handlers and the conversion run, and calls the handlers from its widgets. Text crosses here
// between code page 1251 (inside) and UTF-8 (Qt).
//
// No exception leaves a Qt slot or event handler: each handler runs under RunHandler, which shows
// the failure's message in a box as the program's message loop does (EAbort silently).
//
// Everything here runs on the user-interface thread, except TConvApplication's wake-up of the
// loop, which any thread may cause.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <string>

#include "cnvMainVorn_FM.h"

class QCheckBox;
class QCloseEvent;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QLocale;
class QProgressBar;
class QPushButton;
class QTimer;
class QTranslator;
class QWidget;

// Text between code page 1251 and Qt. Line ends CR LF and lone CRs become line feeds.
QString QtText(const std::string& Text);
std::string AnsiText(const QString& Text);

// A length of a layout stored for PixelsPerInch in Qt's logical pixels (96 per inch), rounded.
int ScaleStored(int StoredPixels, int PixelsPerInch = 120);

// Shows a failure as the program's message loop does: a box with the program's title and an
// error icon; EAbort shows nothing.
void ShowException(std::exception_ptr Error);
// Runs Handler; a failure it raises is shown by ShowException and goes no further.
void RunHandler(const std::function<void()>& Handler);

// The program's application-wide setup, made once after the QApplication: the title, the
// program's message loop driven from Qt's (its timers and queued calls run when due, the idle
// handler when Qt's loop is about to wait), and failures of the library and of the loop shown in
// boxes. Ends what it set up when it goes.
class TConvApplication : public QObject {
public:
    TConvApplication();
    ~TConvApplication() override;

    // Called when the loop is about to wait for input: the main window's idle work, which answers
    // whether it changed what the window shows (the loop then turns once more to show it).
    void SetIdleHandler(std::function<bool()> Handler) { FIdleHandler = std::move(Handler); }

    // Runs the program's due timers and queued calls now.
    void PumpProgramLoop();

private:
    void ArmTimer();
    void AboutToBlock();

    QTimer* FTimer;
    std::function<bool()> FIdleHandler;
};

// Loads Qt's own translations (qtbase: the file dialog, the buttons of the boxes) for Locale from
// Qt's translations folder (Debian's qt6-translations-l10n) and installs them for the application,
// which owns the answered translator. Needs the QApplication; null when there are none for that
// language.
QTranslator* InstallQtTranslations(const QLocale& Locale);

// The window's title shown on error boxes of the program ("Application.Title").
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& Title);

class TConvMainWindow : public QDialog, public IConvMainWindow {
public:
    // Builds the window for Form, becomes its window and runs its FormCreate. The form must
    // outlive the window.
    explicit TConvMainWindow(TConvMainFM& Form);
    ~TConvMainWindow() override;

    TConvMainFM& Form() const { return FForm; }

    // IConvMainWindow
    std::string PathDBTamsk() const override;
    void SetPathDBTamsk(const std::string& Value) override;
    std::string PathDBVorn() const override;
    void SetPathDBVorn(const std::string& Value) override;
    std::string AdminPasswVorn() const override;
    bool CopyStaffCards() const override;
    bool CopyGuestCards() const override;
    bool Enabled() const override;
    void SetEnabled(bool Value) override;
    int Height() const override;
    void SetHeight(int Value) override;
    void Close() override;
    TCursor Cursor() const override;
    void SetCursor(TCursor Value) override;
    void MessageBox(const std::string& Text, const std::string& Caption, unsigned Style,
                    TMessageBoxOwner Owner) override;
    std::string FamilyCaption() const override;
    void SetFamilyCaption(const std::string& Value) override;
    bool FamilyVisible() const override;
    void SetFamilyVisible(bool Value) override;
    int ProgressPosition() const override;
    void SetProgressPosition(int Value) override;
    int ProgressMax() const override;
    void SetProgressMax(int Value) override;
    bool ProgressVisible() const override;
    void SetProgressVisible(bool Value) override;
    int ProgressBarHeight() const override;
    bool ConvertEnabled() const override;
    void SetConvertEnabled(bool Value) override;
    bool EndEnabled() const override;
    void SetEndEnabled(bool Value) override;
    bool ExecuteOpenDialog(TOpenDialogSettings& Dialog) override;
    void ProcessMessages() override;

    // The idle work: the form's action update. Answers whether a command changed its state.
    bool Idle();

    // The widgets, for the window's own tests.
    QLabel* laFamily = nullptr;
    QLineEdit* lePathDBTamsk = nullptr;
    QLineEdit* lePathDBVorn = nullptr;
    QLineEdit* leAdminPasswVorn = nullptr;
    QPushButton* sbBrowseTamsk = nullptr;
    QPushButton* sbBrowseVorn = nullptr;
    QCheckBox* cxCopyStaffCards = nullptr;
    QCheckBox* cxCopyGuestCards = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnConvert = nullptr;
    QPushButton* btnEnd = nullptr;
    // The open-file dialog, made on first use and kept, so it opens where it was left.
    QFileDialog* OpenDialog = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void reject() override;
    void showEvent(QShowEvent* Event) override;

private:
    void BuildLayout();
    QWidget* BuildDatabaseGroup(QWidget* Parent, const char* Caption, const char* Hint, QLineEdit*& Edit,
                                QPushButton*& Browse);
    QWidget* BuildMiddle(QWidget* Parent);
    QWidget* BuildButtons(QWidget* Parent);

    // A length of the stored layout in logical pixels.
    int Scaled(int StoredPixels) const { return ScaleStored(StoredPixels, FForm.PixelsPerInch()); }

    TConvMainFM& FForm;
    bool FCentred = false;
    bool FConvertEnabled = true;
    bool FEndEnabled = true;
};
