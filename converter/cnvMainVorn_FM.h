// The converter's main window, the part that knows nothing of the widget toolkit.
//
// TConvMainFM is created from its stored form "TConvMainFM": the two connections DBTamsk and
// DBVorn with their read and update transactions, stored values applied, nothing connected. It
// holds the window's event handlers (creation, the two browse buttons, the idle update of the
// Convert command, the exit button, the conversion run) and reaches the visible window only
// through IConvMainWindow, which the toolkit's window implements. So the handlers and the run
// work the same under a test's own window.
//
// Every text here is in code page 1251; the window converts at its edge. All of it runs on the
// user-interface thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ClientDataSet.h"
#include "Components.h"
#include "Provider.h"
#include "StoredForms.h"
#include "SysUtils.h"
#include "pQORDatabase.h"
#include "pQORDataSet.h"
#include "pQORQuery.h"

class TBitmap;
class TJPEGImage;
class TMemoryStream;
class TStringList;

// The screen cursor as the run sets it.
enum TCursor { crDefault, crHourGlass };

// Message-box styles the run passes: buttons in the low bits, the icon above.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONERROR = 0x10;

// Which window owns a message box: the main window, or the application itself (the box then
// stays usable while the main window is disabled).
enum TMessageBoxOwner { mboMainWindow, mboApplication };

// The one open-file dialog of the window, as the handlers set it before showing it. Filter holds
// pairs "description|mask", each separated by "|" from the next. FileName is the file chosen last
// (the dialog opens on it) and, after a confirmed dialog, the file chosen.
struct TOpenDialogSettings {
    std::string Title;
    std::string Filter;
    std::string DefaultExt = "fdb";
    std::string FileName;
};

// What the handlers and the conversion run do to the visible window. Heights are in the window's
// logical pixels after scaling (the stored layout is for 120 pixels per inch); Height is that of
// the window's client area, which the run only moves by the progress bar's height.
class IConvMainWindow {
public:
    virtual ~IConvMainWindow() = default;

    // The edits and check boxes as the user left them.
    virtual std::string PathDBTamsk() const = 0;
    virtual void SetPathDBTamsk(const std::string& Value) = 0;
    virtual std::string PathDBVorn() const = 0;
    virtual void SetPathDBVorn(const std::string& Value) = 0;
    virtual std::string AdminPasswVorn() const = 0;
    virtual bool CopyStaffCards() const = 0;
    virtual bool CopyGuestCards() const = 0;

    // The window as a whole. A disabled window takes no input; Close ends the program unless a
    // run is active (then it is ignored).
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool Value) = 0;
    virtual int Height() const = 0;
    virtual void SetHeight(int Value) = 0;
    virtual void Close() = 0;

    // The screen cursor: one setting for the whole program, not a stack.
    virtual TCursor Cursor() const = 0;
    virtual void SetCursor(TCursor Value) = 0;

    // Shows a modal message box with one OK button and waits for it; Style is MB_OK, optionally
    // with MB_ICONERROR. A CR (or CR LF) in Text breaks the line.
    virtual void MessageBox(const std::string& Text, const std::string& Caption, unsigned Style,
                            TMessageBoxOwner Owner) = 0;

    // The label laFamily (the employee being copied).
    virtual std::string FamilyCaption() const = 0;
    virtual void SetFamilyCaption(const std::string& Value) = 0;
    virtual bool FamilyVisible() const = 0;
    virtual void SetFamilyVisible(bool Value) = 0;

    // The progress bar. Its height counts while it is hidden, too.
    virtual int ProgressPosition() const = 0;
    virtual void SetProgressPosition(int Value) = 0;
    virtual int ProgressMax() const = 0;
    virtual void SetProgressMax(int Value) = 0;
    virtual bool ProgressVisible() const = 0;
    virtual void SetProgressVisible(bool Value) = 0;
    virtual int ProgressBarHeight() const = 0;

    // The two commands: Convert (the action acConvert and its button) and the exit button.
    virtual bool ConvertEnabled() const = 0;
    virtual void SetConvertEnabled(bool Value) = 0;
    virtual bool EndEnabled() const = 0;
    virtual void SetEndEnabled(bool Value) = 0;

    // Shows the open-file dialog as Dialog describes it; true when the user chose a file, which
    // is then in Dialog.FileName. Cancelling changes nothing.
    virtual bool ExecuteOpenDialog(TOpenDialogSettings& Dialog) = 0;

    // Lets pending input and paint requests be handled, and the program's due timers run.
    virtual void ProcessMessages() = 0;
};

// The run's 29 chains in the order of creation: each chain's stem and the side it reads, Tamsk
// (a source chain, only read) or Vorn (a target chain: reads in pTranReadVorn, applies into
// pTranUpdateVorn). The one list of them: the form's members and the run's object step are made
// from it.
#define CONV_RUN_CHAINS(X)                                                                         \
    X(Areas, Tamsk) X(Temp, Tamsk) X(TempVorn, Vorn) X(Temp2, Tamsk) X(TempVorn2, Vorn)             \
    X(Temp3, Tamsk) X(TempVorn3, Vorn) X(WTIntervals, Tamsk) X(Subdiv, Tamsk) X(SubdivVorn, Vorn)   \
    X(Appoint, Tamsk) X(AppointVorn, Vorn) X(PicConst, Tamsk) X(PicConstVorn, Vorn)                 \
    X(StaffAdd, Tamsk) X(StaffAddVorn, Vorn) X(GuestAdd, Tamsk) X(GuestAddVorn, Vorn)               \
    X(WTGraphics, Tamsk) X(WTGraphicsVorn, Vorn) X(Staff, Tamsk) X(StaffVorn, Vorn)                 \
    X(StaffPortret, Tamsk) X(StaffRef, Tamsk) X(StaffRefVorn, Vorn) X(StaffCards, Tamsk)            \
    X(StaffCardsVorn, Vorn) X(StaffInfo, Tamsk) X(StaffInfoVorn, Vorn)

// The idle update of an action list: Action is the action to update (none here: the list has one
// action), Handled tells the list that nothing else needs to update it.
using TActionEvent = TEvent<void(TObject* Action, bool& Handled)>;

class TConvMainFM : public TComponent {
public:
    explicit TConvMainFM(TComponent* AOwner);
    // Frees the run's objects when a run (or a test driving its steps) left them.
    void BeforeDestruction() override;

    static void DeclareProperties(TClassProperties<TConvMainFM>& P);

    // A new main window read from the stored form "TConvMainFM" and owned by Owner. Raises the
    // stored form's reading errors, and EComponentError "Stored form lacks <name>" when one of
    // the six connection and transaction components is missing from it.
    static TConvMainFM* Create(TComponent* Owner);

    // Stored values of the window itself: its caption and the size of its client area at the
    // stored resolution.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value) { FCaption = Value; }
    int ClientWidth() const { return FClientWidth; }
    void SetClientWidth(int Value) { FClientWidth = Value; }
    int ClientHeight() const { return FClientHeight; }
    void SetClientHeight(int Value) { FClientHeight = Value; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int Value) { FPixelsPerInch = Value; }

    // The visible window; raises EInvalidOperation "The main window is not shown" without one.
    // Not owned: the window sets itself here and clears it before it goes.
    IConvMainWindow& Window() const;
    bool HasWindow() const { return FWindow != nullptr; }
    void SetWindow(IConvMainWindow* Value) { FWindow = Value; }

    // ---- event handlers (the window calls them; each may raise, the window reports it) ----

    // Reads the computer name, hides laFamily (caption emptied) and the progress bar and makes
    // the window shorter by the progress bar's height.
    void FormCreate(TObject* Sender);
    void sbBrowseTamskClick(TObject* Sender);
    void sbBrowseVornClick(TObject* Sender);
    // Enables Convert exactly while both paths and the password are non-empty after removing
    // leading and trailing blanks and control characters.
    void ActionListUpdate(TObject* Action, bool& Handled);
    // Disconnects DBTamsk, then DBVorn (each when connected), then closes the window.
    void btnEndClick(TObject* Sender);
    // The conversion run. Reports its outcome in message boxes and leaves the window as it found
    // it (its height and the progress bar too, also after a failure in the staff step). It raises only after its closing step has run: the error of a disconnect there, or one
    // that escaped the failure path itself (a box or a rollback that failed).
    void acConvertExecute(TObject* Sender);

    // ---- what the window calls ----

    // When the program is idle: the action list's update handler, when attached.
    void Idle();
    // The Convert command: runs the execute handler; RunActive holds while it runs.
    void ExecuteConvert(TObject* Sender);
    bool RunActive() const { return FRunActive; }

    // The action list's update handler (ActionListUpdate; the run detaches it while it works) and
    // the Convert action's execute handler (acConvertExecute).
    TActionEvent ActionListOnUpdate;
    TNotifyEvent acConvertOnExecute;

    // ---- connection strings ----

    // The local computer's name as FormCreate read it (at most 255 bytes); empty before.
    const std::string& ComputerName() const { return FComputerName; }
    // The server part of both connection strings: "HOST" or "HOST/PORT". By default the computer
    // name without leading and trailing blanks and control characters; a value set here (by the
    // command line) replaces it. An empty server part means a path alone, which the client
    // library opens directly.
    std::string ServerPart() const;
    void SetServerPart(std::optional<std::string> Value) { FServerPart = std::move(Value); }
    // The server part, ":" and Path as typed; Path alone when the server part is empty.
    std::string ConnectString(const std::string& Path) const;

    // ---- components of the stored form ----

    TpQORDatabase* DBTamsk = nullptr;
    TpQORDatabase* DBVorn = nullptr;
    TpQORTransaction* pTranReadTamsk = nullptr;
    TpQORTransaction* pTranUpdateTamsk = nullptr;
    TpQORTransaction* pTranReadVorn = nullptr;
    TpQORTransaction* pTranUpdateVorn = nullptr;

    // The open-file dialog both browse buttons share.
    TOpenDialogSettings OpenDialog;

    // ---- the conversion run ----
    //
    // A chain is a TpQORDataSet ("<stem>Data") read by a TDataSetProvider ("<stem>Prov") into a
    // TClientDataSet ("<stem>CDS"), all three owned by this window; a source chain reads DBTamsk,
    // a target chain reads DBVorn and its applied changes go into pTranUpdateVorn. The run creates
    // the 29 chains, Q and the photograph objects in its object step and frees them in its closing
    // step; between runs every pointer below is null.

    // Calls Gen_Id of DBVorn for GeneratorName with Step (no transaction) and answers the new
    // value; Step 0 reads it. Raises ERangeError "Range check error" for a value beyond 32 bits.
    int32_t AdvanceGenerator(const std::string& GeneratorName, int32_t Step);

    // The run's clock: today's date and time for the steps that need it. Tests fix it.
    std::function<TDateTime()> Clock = [] { return Now(); };

    // The chain words every step uses.
    // A select text is given to a chain: its CommandText is set (its parameters fetched).
    void GiveText(TClientDataSet* Chain, const std::string& SQL);
    // The chain is opened: every row of its select is read into the client dataset.
    void OpenChain(TClientDataSet* Chain);
    // Both: SQL is given to Chain, then the chain is opened.
    void OpenOn(TClientDataSet* Chain, const std::string& SQL);
    // The chain is applied: ApplyUpdates(-1). Rows the server refused fail the run: raises
    // EDatabaseError with the first refused row's message, so nothing is silently dropped.
    void ApplyChain(TClientDataSet* Chain);
    // The chain is closed and cleared: Close, Fields.Clear, FieldDefs.Clear.
    void CloseAndClear(TClientDataSet* Chain);
    // Gives SQL to Chain, makes its fields persistent and adds the key-map column Column (an
    // internally calculated integer, never sent to the server), then opens the chain.
    void OpenWithKeyMap(TClientDataSet* Chain, const std::string& SQL, const std::string& Column);
    // Runs a statement of one or more lines on Q (in pTranUpdateVorn).
    void RunOnQ(const std::vector<std::string>& Lines);
    void RunOnQ(const std::string& Line) { RunOnQ(std::vector<std::string>{Line}); }
    // A commit point: CommitRetaining of pTranUpdateVorn.
    void CommitPoint();
    // The largest key a Vorn table holds: SQL selects it as F_MAX, read through TempVornCDS (which
    // is then closed and cleared) in pTranReadVorn, so work not yet at a commit point does not
    // count; null (an empty table) reads as 0.
    int32_t ReadKeyMaximum(const std::string& SQL);

    // The copy steps, in the run's order. Each uses the chains, the key maps and Q, and raises on
    // any failure (the run's failure path handles it).
    void CopyAreas();            // step 4: AREAS_TREE
    void CopyTimeZones();        // step 5: TIME_ZONE, TIME_ZONE_INT
    void CopyWeekSchedules();    // step 6: WEEK_SCHED, WEEK_SCHED_DAYS
    void CopyVarDaySchedules();  // step 7: VAR_DAY_SCHED, VAR_DAY_SCHED_DAYS
    void CopySubdivisions();     // step 8: SUBDIV_REF and pictures
    void CopyAppointments();     // step 9: APPOINT_REF and pictures
    void CopyPatterns();         // step 10: PATTERN_PIC_CONST, PATTERN_REF, PATTERN_ELM, PATTERN_ELM_DATA
    void CopyAdditionalRefs();   // step 11: STAFF_INFO_REF
    void CopySettings();         // step 12: PREFERENCE
    void CopyHolidays();         // step 13: HOLIDAYS
    void CopyWorkTime();         // step 14: GR_WORK_REFERENCE, GR_WORK_INTERVALS, GR_WORK_DAYS, GR_WORK_MAIN
    void CopyRegister();         // step 15: GR_WORK_REGISTER
    void DeleteStaffData();      // step 16: the 13 deletions, commit point 17
    void CopyStaff();            // step 17: STAFF, photographs, STAFF_REF, STAFF_CARDS, STAFF_INFO_DATA_STR
    void CopyStopList();         // step 18: STOP_CARDS_DESCRIPTION, key maps closed
    void AdvanceGenerators();    // step 19: generators, final commit

    // The client datasets of the 29 chains, <stem>CDS for each stem of ConvRunChains, in the order
    // of creation (null outside a run).
#define CONV_CHAIN_MEMBER(Stem, Side) TClientDataSet* Stem##CDS = nullptr;
    CONV_RUN_CHAINS(CONV_CHAIN_MEMBER)
#undef CONV_CHAIN_MEMBER

    // The run's query: no owner, DBVorn, pTranUpdateVorn; deletions and single updates only.
    TpQORQuery* Q = nullptr;
    // The staff step's photograph objects: the image and stream exist for the whole run, the two
    // bitmaps (decoded and resampled) from their first use.
    TJPEGImage* PhotoJpeg = nullptr;
    TMemoryStream* PhotoStream = nullptr;
    TBitmap* PhotoBitmap = nullptr;
    TBitmap* PhotoResampled = nullptr;

    // The run's object step and the freeing part of its closing step, for the run and for tests
    // that drive single steps. CreateRunObjects makes the table list, the 29 chains (each named
    // and wired), Q and the photograph objects; it raises EInvalidOperation "The run's objects
    // exist" when they do. FreeRunObjects frees whatever of them exists, in the closing step's
    // order (chains 2 to 20, 1, 21 to 29, each client dataset, dataset, provider; Q; image,
    // stream, bitmaps), and leaves every pointer null.
    void CreateRunObjects();
    void FreeRunObjects();

private:
    void BindStoredComponents();
    // Pieces of the staff step: one employee's rows (NoEmployeesCardsCopied is the step's flag
    // that the cards of no employee went first), his photograph into the STAFF row being appended,
    // the cards of one STAFF_ID, and the applies of one batch of employees. An error raised for an
    // employee names him (key and name) in front of its message; so does an apply whose refused
    // row belongs to an employee of the batch (StaffKey: the chain's column of his key).
    void CopyEmployee(int32_t StaffId, bool& NoEmployeesCardsCopied);
    void CopyStaffPhoto(int32_t StaffId);
    void CopyStaffCardsOf(int32_t StaffId);
    void ApplyStaffBatch();
    void ApplyStaffChain(TClientDataSet* Chain, const char* StaffKey);
    template <class T>
    T* StoredComponent(const std::string& ComponentName) const;
    // Shows the open dialog with Title and Filter; true and the file in Path when one was chosen.
    bool BrowseFor(const std::string& Title, const std::string& Filter, std::string& Path);

    std::string FCaption;
    int FClientWidth = 0;
    int FClientHeight = 0;
    int FPixelsPerInch = 96;
    IConvMainWindow* FWindow = nullptr;
    bool FRunActive = false;
    std::string FComputerName;
    std::optional<std::string> FServerPart;

    // The run's state: the dataset and provider of each chain, in the order of creation, the
    // table list of the check step and the failure flag.
    struct TRunChain {
        TClientDataSet* TConvMainFM::*Client;
        TpQORDataSet* Data;
        TDataSetProvider* Provider;
    };
    std::vector<TRunChain> FChains;
    TStringList* FTableList = nullptr;
    bool FRunFailed = false;
    // The window's height when the run began; the closing step restores it.
    int FHeightBeforeRun = 0;

    // The run's stretches: the check of one database (true when it passed; a failure has shown
    // its box and set the flag), steps 3 to 19, the failure path and the closing step (which
    // hands back the first error of a disconnect, for the caller to raise after it).
    struct TDatabaseCheck;
    bool CheckDatabase(const TDatabaseCheck& Check);
    void ConvertSteps();
    void FailurePath(const std::string& Message);
    std::exception_ptr ClosingStep();
};

inline const bool TConvMainFMRegistered = RegisterClass<TConvMainFM, TComponent>();

// The texts of the window, in code page 1251.
namespace ConvMainTexts {
// The application's title, also the caption of the program's error boxes.
extern const char* const Title;
extern const char* const GroupTamsk;
extern const char* const GroupVorn;
extern const char* const HintTamsk;
extern const char* const HintVorn;
extern const char* const PathLabel;
extern const char* const PasswordLabel;
extern const char* const DefaultPassword;
extern const char* const GroupCards;
extern const char* const StaffCards;
extern const char* const GuestCards;
extern const char* const Convert;
extern const char* const End;
extern const char* const DialogTamsk;
extern const char* const FilterTamsk;
extern const char* const DialogVorn;
extern const char* const FilterVorn;
// The run's message boxes: captions, then texts (a path or a message goes between or after them).
extern const char* const CaptionError;
extern const char* const CaptionInformation;
extern const char* const CaptionMessage;
extern const char* const FileText;
extern const char* const NotTamskDatabase;
extern const char* const NotVornDatabase;
extern const char* const OpenTamskError;
extern const char* const OpenVornError;
extern const char* const ConvertError;
extern const char* const ConvertDone;
}  // namespace ConvMainTexts

// Identifier texts between the Tamsk form (the five groups of a GUID, last group first, without
// separators: 32 characters) and the Vorn form ("{8-4-4-4-12}": 38 characters). Another length
// gives empty text; the characters themselves are not checked.
std::string HexGuidToBraced(const std::string& S);
std::string BracedGuidToHex(const std::string& S);

// The ways the copy steps read and copy the columns of a chain's current row (a missing column
// raises the dataset's "Field '%s' not found"). Integer: a null reads 0. Text: a null reads as
// empty text. Value: unchanged, null staying null.
int32_t IntegerOf(TDataSet* Chain, const std::string& Column);
std::string TextOf(TDataSet* Chain, const std::string& Column);
void CopyInteger(TDataSet* Target, TDataSet* Source, const std::string& Column);
void CopyText(TDataSet* Target, TDataSet* Source, const std::string& Column);
void CopyValue(TDataSet* Target, TDataSet* Source, const std::string& Column);
// Notes Key in the key-map column Column of the current row of Map (Edit, set, Post).
void SetKey(TDataSet* Map, const std::string& Column, int32_t Key);

// The text of a card's identifier: FCard shifted left by 16 bits plus NCard, wrapping in 32 bits,
// as signed decimal (12, 3456 give "789888"; 40000, 1 give "-1673527295").
std::string CardIdentifierText(int32_t FCard, int32_t NCard);

// The size a photograph of Width x Height pixels is stored at: its own when at most 300 pixels
// wide, else 300 pixels wide and high by the picture's ratio (held as a 32-bit float), rounded to
// nearest with ties to even, but at least one row. Raises ERangeError "Range check error" for a
// height beyond 32 bits.
struct TPhotoSize {
    int Width;
    int Height;
};
TPhotoSize StoredPhotoSize(int Width, int Height);
