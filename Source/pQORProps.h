// Property groups of the library's components. The connection's: its parameter lines (TDBParams)
// and the view of the common ones as properties (TConnectParams).
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "Classes.h"
#include "StoredForms.h"

class TReader;
class TWriter;

// A connection's parameter lines, "name=value" each. In a stored form the lines are one property
// "Strings", a list of strings; under the owner's ddoNotSavePassword the password line is left
// out of it.
class TDBParams : public TStringList {
public:
    explicit TDBParams(TPersistent* AOwner);

    void DefineProperties(TFiler* Filer) override;

    // Whether the stored form needs the lines: they differ from the ancestor's, or without
    // ancestor there are some.
    bool HasStoredLines(TPersistent* Ancestor) const;
    // The lines as the stored form keeps them.
    std::vector<std::string> StoredLines() const;

protected:
    TPersistent* GetOwner() override { return FOwner; }

private:
    void ReadStrings(TReader* Reader);
    void WriteStrings(TWriter* Writer);

    TPersistent* FOwner;
};

// The user name, role, password and character set of a connection, each kept as a line of the
// owner's DBParams. Without a TQORDatabase as owner every value reads empty and writes nothing.
class TConnectParams : public TPersistent {
public:
    explicit TConnectParams(TPersistent* AOwner) : FOwner(AOwner) {}

    std::string UserName() const;
    void SetUserName(const std::string& Value);
    std::string RoleName() const;
    void SetRoleName(const std::string& Value);
    std::string Password() const;
    void SetPassword(const std::string& Value);
    std::string CharSet() const;
    // Kept with a..z upper-cased.
    void SetCharSet(const std::string& Value);

protected:
    TPersistent* GetOwner() override { return FOwner; }

private:
    std::string GetParam(int DPBCode) const;
    void SetParam(int DPBCode, const std::string& Value);

    TPersistent* FOwner;
};

// The blob swap cache options of a connection: whether blob values are cached on disk, where,
// and from which length on.
class TBlobSwapSupport : public TPersistent {
public:
    static void DeclareProperties(TClassProperties<TBlobSwapSupport>& P);
    void Assign(TPersistent* Source) override;

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    // A leading "{APP_PATH}" (any case) stands for the program's folder.
    const std::string& SwapDir() const { return FSwapDir; }
    void SetSwapDir(const std::string& Value) { FSwapDir = Value; }
    int32_t MinBlobSizeToSwap() const { return FMinBlobSizeToSwap; }
    void SetMinBlobSizeToSwap(int32_t Value) { FMinBlobSizeToSwap = Value; }

    // The cache folder with its trailing "/": empty unless Active; "{APP_PATH}" replaced by the
    // folder of the program file.
    std::string ActualSwapDir() const;

private:
    bool FActive = false;
    std::string FSwapDir = "{APP_PATH}";
    int32_t FMinBlobSizeToSwap = 0;
};

// The folder of the running program's file, with its trailing "/".
std::string ApplicationFolder();

inline const bool TDBParamsRegistered = RegisterClass<TDBParams, TStringList>();
inline const bool TBlobSwapSupportRegistered = RegisterClass<TBlobSwapSupport, TPersistent>();
