// Stored forms: a tree of components kept as text, read back into components, and form texts
// compiled into the program.
//
// The text of a form:
//
//   object ConvMainFM: TConvMainFM
//     Tag = 3
//     object DBTamsk: TpQORDatabase
//       DBParams.Strings = (
//         'lc_ctype=WIN1251'
//         'user_name=SYSDBA')
//       DefaultTransaction = pTranReadTamsk
//       DesignDBOptions = [ddoStoreConnected]
//       SQLDialect = 3
//     end
//   end
//
// An object is "object Name: TClass" (or "object TClass" without a name), its properties, the
// objects nested in it and "end"; "inherited" in place of "object" names one that exists already
// (written for the components an ancestor has). A property is a name, dotted through owned
// objects, "=" and a value:
//   integer      -12
//   string       'It''s'#13#10#200#232   quoted runs of printable ASCII (a quote doubled) and
//                                        #nnn codes for every other byte, written without blanks
//   identifier   True, False, an enumeration value, a component's name, nil
//   set          [ddoStoreConnected, ddoNotSavePassword]
//   list         ( value value ... )
//   binary       { 0A1B2C }             two hex digits per byte, blanks allowed between
// Line breaks are LF (a CR before it is ignored when reading). The writer gives the one canonical
// text of a tree, so reading and writing again gives the same text.
//
// Reading creates every object with csLoading set, sets its properties (csReading while they are
// read), sets the references by name once all objects exist, and then calls Loaded on each
// component in creation order (the root first). A failure before Loaded frees the components the
// reading created and raises EReadError (EClassNotFound for an unknown class) naming the object,
// the property and the line. A Loaded that fails does not stop the others; the first failure is
// raised afterwards as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Components.h"
#include "StoredForms.h"
#include "StringLists.h"
#include "Streams.h"

class TReader;
class TWriter;

using TReaderProc = TEvent<void(TReader* Reader)>;
using TWriterProc = TEvent<void(TWriter* Writer)>;
using TStreamProc = TEvent<void(TStream* Stream)>;

// The kind of the next value a DefineProperty reader gets; vaNull at the end of a list (or when
// the property's value is used up).
enum TValueType { vaNull, vaList, vaInteger, vaString, vaIdent, vaFalse, vaTrue, vaNil, vaSet, vaBinary };

// What reader and writer share: the form's root and, while writing, the ancestor of the object
// whose properties are being written (its counterpart in the ancestor form); null while reading
// and when the object has no ancestor.
class TFiler : public TObject {
public:
    TComponent* Root() const { return FRoot; }
    TPersistent* Ancestor() const { return FAncestor; }

    // A value that is not a plain property. The reader calls ReadData when the form holds a
    // property of this name for the object; the writer calls WriteData when HasData, and
    // WriteData writes exactly one value (a list counts as one). A missing ReadData makes the
    // name unknown to reading; a missing WriteData keeps it out of writing.
    virtual void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                                bool HasData) = 0;
    // The same for bytes: ReadData gets a memory stream holding them at position 0; WriteData
    // writes them into an empty memory stream.
    virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                      const TStreamProc& WriteData, bool HasData) = 0;

protected:
    TComponent* FRoot = nullptr;
    TPersistent* FAncestor = nullptr;
};

struct TReaderState;

// Reads a form from the text of a stream (from its position to its end).
class TReader : public TFiler {
public:
    explicit TReader(TStream& Stream);
    ~TReader() override;

    // Reads the form into Root, whose class must be the stored one or derived from it; Root
    // takes the stored name when it has none. Without Root, a component of the stored class
    // owned by Owner is created. Answers the root.
    TComponent* ReadRootComponent(TComponent* Root, TComponent* Owner = nullptr);

    void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                              bool HasData) override;

    // The values of the property being read by a DefineProperty reader. Each Read... takes the
    // next value and raises EReadError when it is of another kind, out of range, or missing.
    TValueType NextValue() const;
    int ReadInteger();
    int64_t ReadInt64();
    bool ReadBoolean();
    std::string ReadString();
    // Any identifier, True, False and nil included.
    std::string ReadIdent();
    void ReadListBegin();
    bool EndOfList() const;
    void ReadListEnd();

private:
    TStream& FStream;
    std::unique_ptr<TReaderState> FState;
};

struct TWriterState;

// Writes a form as text at the position of a stream.
class TWriter : public TFiler {
public:
    explicit TWriter(TStream& Stream);
    ~TWriter() override;

    // Writes Root and the components nested in it (GetChildren). With an ancestor (a form Root
    // derives from) only what differs from it is written, and the components the ancestor has
    // (by name and class) are written as "inherited".
    void WriteDescendent(TComponent* Root, TComponent* Ancestor);
    void WriteRootComponent(TComponent* Root) { WriteDescendent(Root, nullptr); }

    void DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                        bool HasData) override;
    void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                              bool HasData) override;

    // The values a DefineProperty writer writes; outside one they raise EWriteError.
    void WriteInteger(int64_t Value);
    void WriteBoolean(bool Value);
    void WriteString(const std::string& Value);
    void WriteIdent(const std::string& Value);
    void WriteListBegin();
    void WriteListEnd();

private:
    friend class TWriterAccess;

    TStream& FStream;
    std::unique_ptr<TWriterState> FState;
};

// Reads a form from its text (see TReader::ReadRootComponent).
TComponent* ReadComponentText(const std::string& Text, TComponent* Instance, TComponent* Owner = nullptr);
// The text of a form (see TWriter::WriteDescendent).
std::string WriteComponentText(TComponent* Root, TComponent* Ancestor = nullptr);

// ---------------------------------------------------------------------------------------------
// Form texts compiled into the program (cmake/EmbedForm.cmake registers them at start-up).

// Registers a form text under a name (compared without regard to case). Answers false and keeps
// the first when the name is taken.
bool RegisterFormResource(const std::string& Name, std::string_view Text);
// The text registered under that name, or null.
const std::string* FindFormResource(const std::string& Name);
// Reads the form registered under ResourceName into Instance; EFilerError
// "Resource <name> not found" when there is none.
TComponent* ReadComponentResource(TComponent* Instance, const std::string& ResourceName);
