/*
 * Carries the logic behind the converter's main window, which it reaches only through the
 * IConvMainWindow interface. Create builds the form from its stored resource and binds the two
 * databases and their transactions. From then on the window drives it: Idle refreshes whether
 * converting is allowed, ExecuteConvert starts a run, and the click handlers pick paths or shut
 * down. Handlers that use Window need FWindow set first. Helper functions build connection strings
 * and turn identifiers from one text layout into another.
 */
#include "cnvMainVorn_FM.h"

#include "Filer.h"
#include "SysUtils.h"
#include "Threads.h"

namespace ConvMainTexts {
// Конвертор Morvek-Tamsk в Morvek-Vorn
const char* const Title = "\xCA\xEE\xED\xE2\xE5\xF0\xF2\xEE\xF0 Morvek-Tamsk \xE2 Morvek-Vorn";
// " БД Morvek-Tamsk ", " БД Morvek-Vorn "
const char* const GroupTamsk = " \xC1\xC4 Morvek-Tamsk ";
// The letters are written as byte escapes, so these texts don't depend on the source file's
// encoding. An escape takes in all hex digits that follow it; here the blank ends it, and a text
// going on directly with a digit or a letter from A to F would need its literal split.
const char* const GroupVorn = " \xC1\xC4 Morvek-Vorn ";
// Расположение файла БД Morvek-Tamsk / Morvek-Vorn
const char* const HintTamsk =
    "\xD0\xE0\xF1\xEF\xEE\xEB\xEE\xE6\xE5\xED\xE8\xE5 \xF4\xE0\xE9\xEB\xE0 \xC1\xC4 Morvek-Tamsk";
const char* const HintVorn =
    "\xD0\xE0\xF1\xEF\xEE\xEB\xEE\xE6\xE5\xED\xE8\xE5 \xF4\xE0\xE9\xEB\xE0 \xC1\xC4 Morvek-Vorn";
// Расположение
const char* const PathLabel = "\xD0\xE0\xF1\xEF\xEE\xEB\xEE\xE6\xE5\xED\xE8\xE5";
// "Пароль администратора СУБД FireBird (логин - SYSDBA) ", the trailing blank included
const char* const PasswordLabel =
    "\xCF\xE0\xF0\xEE\xEB\xFC \xE0\xE4\xEC\xE8\xED\xE8\xF1\xF2\xF0\xE0\xF2\xEE\xF0\xE0 \xD1\xD3\xC1\xC4 "
    "FireBird (\xEB\xEE\xE3\xE8\xED - SYSDBA) ";
const char* const DefaultPassword = "quillbark";
// " Копировать карты доступа "
const char* const GroupCards =
    " \xCA\xEE\xEF\xE8\xF0\xEE\xE2\xE0\xF2\xFC \xEA\xE0\xF0\xF2\xFB \xE4\xEE\xF1\xF2\xF3\xEF\xE0 ";
// сотрудников, гостей
const char* const StaffCards = "\xF1\xEE\xF2\xF0\xF3\xE4\xED\xE8\xEA\xEE\xE2";
const char* const GuestCards = "\xE3\xEE\xF1\xF2\xE5\xE9";
// Конвертировать
const char* const Convert = "\xCA\xEE\xED\xE2\xE5\xF0\xF2\xE8\xF0\xEE\xE2\xE0\xF2\xFC";
// Выход из программы
const char* const End = "\xC2\xFB\xF5\xEE\xE4 \xE8\xE7 \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB";
// Поиск файла БД Morvek-Tamsk; Файлы БД Morvek-Tamsk (*.fdb)|scdTamsk*.fdb
const char* const DialogTamsk = "\xCF\xEE\xE8\xF1\xEA \xF4\xE0\xE9\xEB\xE0 \xC1\xC4 Morvek-Tamsk";
// The part before the bar is what the user reads, the part after it is the mask that selects
// files, here narrower than the *.fdb shown.
const char* const FilterTamsk = "\xD4\xE0\xE9\xEB\xFB \xC1\xC4 Morvek-Tamsk (*.fdb)|scdTamsk*.fdb";
// Поиск файла БД Morvek-Vorn; Файлы БД Morvek-Vorn (*.fdb)|scdVorn.fdb
const char* const DialogVorn = "\xCF\xEE\xE8\xF1\xEA \xF4\xE0\xE9\xEB\xE0 \xC1\xC4 Morvek-Vorn";
const char* const FilterVorn = "\xD4\xE0\xE9\xEB\xFB \xC1\xC4 Morvek-Vorn (*.fdb)|scdVorn.fdb";
// Ошибка
const char* const CaptionError = "\xCE\xF8\xE8\xE1\xEA\xE0";
// Информация
const char* const CaptionInformation = "\xC8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFF";
// Сообщение
const char* const CaptionMessage = "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5";
// Файл "<path>" не является БД Morvek-Tamsk (and Morvek-Vorn): the parts around the quoted path
const char* const FileText = "\xD4\xE0\xE9\xEB ";
const char* const NotTamskDatabase = " \xED\xE5 \xFF\xE2\xEB\xFF\xE5\xF2\xF1\xFF \xC1\xC4 Morvek-Tamsk";
const char* const NotVornDatabase = " \xED\xE5 \xFF\xE2\xEB\xFF\xE5\xF2\xF1\xFF \xC1\xC4 Morvek-Vorn";
// Ошибка при открытии БД Morvek-Tamsk:
const char* const OpenTamskError =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xE8 "
    "\xC1\xC4 Morvek-Tamsk:";
// Ошибка при открытии БД Morvek-Vorn:
const char* const OpenVornError =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xE8 "
    "\xC1\xC4 Morvek-Vorn:";
// Ошибка при конвертировании БД Morvek-Tamsk:
const char* const ConvertError =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xEA\xEE\xED\xE2\xE5\xF0\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE8 "
    "\xC1\xC4 Morvek-Tamsk:";
// Успешное завершение конвертирования БД
const char* const ConvertDone =
    "\xD3\xF1\xEF\xE5\xF8\xED\xEE\xE5 \xE7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5 "
    "\xEA\xEE\xED\xE2\xE5\xF0\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xFF \xC1\xC4";
}  // namespace ConvMainTexts

namespace {
// The buffer the computer name is read into holds 256 bytes with its terminating zero.
constexpr size_t kComputerNameMax = 255;
}  // namespace

// Binds the two events to this object's own methods. The database and transaction pointers are not
// set here but by BindStoredComponents, so a form should be made through Create.
TConvMainFM::TConvMainFM(TComponent* AOwner)
    : TComponent(AOwner),
      ActionListOnUpdate(this, &TConvMainFM::ActionListUpdate),
      acConvertOnExecute(this, &TConvMainFM::acConvertExecute)
{
}

// Ties each property name to its getter and setter, so the names here must stay the same as those
// used in the stored form.
void TConvMainFM::DeclareProperties(TClassProperties<TConvMainFM>& P)
{
    P.Property("Caption", &TConvMainFM::Caption, &TConvMainFM::SetCaption);
    P.Property("ClientHeight", &TConvMainFM::ClientHeight, &TConvMainFM::SetClientHeight);
    P.Property("ClientWidth", &TConvMainFM::ClientWidth, &TConvMainFM::SetClientWidth);
    P.Property("PixelsPerInch", &TConvMainFM::PixelsPerInch, &TConvMainFM::SetPixelsPerInch, 96);
}

// The smart pointer holds the form while reading or binding may still throw; release hands it to
// the caller only after both have succeeded. Binding comes second because it looks up components
// that reading the resource creates.
TConvMainFM* TConvMainFM::Create(TComponent* Owner)
{
    TObjectPtr<TConvMainFM> form(new TConvMainFM(Owner));
    ReadComponentResource(form.get(), "TConvMainFM");
    form->BindStoredComponents();
    return form.release();
}

// The cast yields null both when no component has the name and when it has another type, so either
// case ends in the same exception instead of a null pointer that fails later.
template <class T>
T* TConvMainFM::StoredComponent(const std::string& ComponentName) const
{
    T* found = dynamic_cast<T*>(FindComponent(ComponentName));
    if (!found) throw EComponentError("Stored form lacks " + ComponentName);
    return found;
}

void TConvMainFM::BindStoredComponents()
{
    DBTamsk = StoredComponent<TpQORDatabase>("DBTamsk");
    DBVorn = StoredComponent<TpQORDatabase>("DBVorn");
    pTranReadTamsk = StoredComponent<TpQORTransaction>("pTranReadTamsk");
    pTranUpdateTamsk = StoredComponent<TpQORTransaction>("pTranUpdateTamsk");
    pTranReadVorn = StoredComponent<TpQORTransaction>("pTranReadVorn");
    pTranUpdateVorn = StoredComponent<TpQORTransaction>("pTranUpdateVorn");
}

// Throws instead of returning a null reference, so callers need no check of their own.
IConvMainWindow& TConvMainFM::Window() const
{
    if (!FWindow) throw EInvalidOperation("The main window is not shown");
    return *FWindow;
}

// ---- handlers ----

void TConvMainFM::FormCreate(TObject* /*Sender*/)
{
    // The name is kept for ServerPart, which uses it when no server part has been set.
    FComputerName = GetComputerName().substr(0, kComputerNameMax);
    IConvMainWindow& window = Window();
    window.SetFamilyVisible(false);
    window.SetFamilyCaption("");
    window.SetProgressVisible(false);
    // Takes away the room of the progress bar hidden above. Each call shrinks the window again, so
    // this handler is meant to run once per window.
    window.SetHeight(window.Height() - window.ProgressBarHeight());
}

// Returns false and leaves Path alone when the dialog is not confirmed. Both browse buttons share
// one OpenDialog, so title and filter are set on every call.
bool TConvMainFM::BrowseFor(const std::string& Title, const std::string& Filter, std::string& Path)
{
    OpenDialog.Title = Title;
    OpenDialog.Filter = Filter;
    if (!Window().ExecuteOpenDialog(OpenDialog)) return false;
    Path = OpenDialog.FileName;
    return true;
}

void TConvMainFM::sbBrowseTamskClick(TObject* /*Sender*/)
{
    std::string path;
    // The window's path is replaced only after a confirmed choice; cancelling keeps what was
    // there.
    if (BrowseFor(ConvMainTexts::DialogTamsk, ConvMainTexts::FilterTamsk, path)) Window().SetPathDBTamsk(path);
}

void TConvMainFM::sbBrowseVornClick(TObject* /*Sender*/)
{
    std::string path;
    if (BrowseFor(ConvMainTexts::DialogVorn, ConvMainTexts::FilterVorn, path)) Window().SetPathDBVorn(path);
}

// Allows converting only when both paths and the administrator's password are filled in. Trim
// makes a text of blanks count as empty.
void TConvMainFM::ActionListUpdate(TObject* /*Action*/, bool& Handled)
{
    IConvMainWindow& window = Window();
    const bool filledIn = !Trim(window.PathDBTamsk()).empty() && !Trim(window.PathDBVorn()).empty() &&
                          !Trim(window.AdminPasswVorn()).empty();
    window.SetConvertEnabled(filledIn);
    Handled = true;
}

// Open connections are ended before the window closes; a database that isn't connected is left
// alone.
void TConvMainFM::btnEndClick(TObject* /*Sender*/)
{
    if (DBTamsk->Connected()) DBTamsk->SetConnected(false);
    if (DBVorn->Connected()) DBVorn->SetConnected(false);
    Window().Close();
}

// ---- what the window calls ----

void TConvMainFM::Idle()
{
    // Idle passes no sender, so a handler assigned to this event must cope with a null one, as
    // ActionListUpdate does by ignoring it.
    if (!ActionListOnUpdate) return;
    bool handled = false;
    ActionListOnUpdate(nullptr, handled);
}

// FRunActive keeps a run from starting inside another: a call that arrives while the handler is
// still working returns without doing anything.
void TConvMainFM::ExecuteConvert(TObject* Sender)
{
    if (!acConvertOnExecute || FRunActive) return;
    FRunActive = true;
    try {
        acConvertOnExecute(Sender);
    } catch (...) {
        // Without this reset an exception would leave the flag set, and each later call would
        // return at once.
        FRunActive = false;
        throw;
    }
    FRunActive = false;
}

// ---- connection strings ----

std::string TConvMainFM::ServerPart() const { return FServerPart ? *FServerPart : Trim(FComputerName); }

// An empty server part leaves the bare path. Otherwise the two are joined in the server:path form:
// "pc1" and "/data/a.fdb" give "pc1:/data/a.fdb". A set FServerPart wins over the computer name
// even when it is empty.
std::string TConvMainFM::ConnectString(const std::string& Path) const
{
    const std::string server = ServerPart();
    return server.empty() ? Path : server + ":" + Path;
}

// ---- identifier texts ----

// Character positions below count from 1, as the identifier layouts are usually given.
namespace {
// Both ends are included: 25 to 32 becomes substr(24, 8). From must lie within the text, or substr
// may throw, so the callers check the length first.
std::string Chars(const std::string& S, size_t From, size_t To) { return S.substr(From - 1, To - From + 1); }
}  // namespace

// Puts the five groups in reverse order while keeping the characters inside each:
// "112233445566AAAABBBBCCCCDDDDDDDD" becomes "{DDDDDDDD-CCCC-BBBB-AAAA-112233445566}". Only the
// length is tested, not whether the characters are hex digits; another length gives an empty
// string.
std::string HexGuidToBraced(const std::string& S)
{
    if (S.size() != 32) return {};
    return "{" + Chars(S, 25, 32) + "-" + Chars(S, 21, 24) + "-" + Chars(S, 17, 20) + "-" + Chars(S, 13, 16) +
           "-" + Chars(S, 1, 12) + "}";
}

// Undoes HexGuidToBraced by taking the groups from last to first. The braces at 1 and 38 and the
// dashes at 10, 15, 20 and 25 are skipped without being looked at; a length other than 38 gives an
// empty string.
std::string BracedGuidToHex(const std::string& S)
{
    if (S.size() != 38) return {};
    return Chars(S, 26, 37) + Chars(S, 21, 24) + Chars(S, 16, 19) + Chars(S, 11, 14) + Chars(S, 2, 9);
}
