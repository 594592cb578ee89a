// Counts the statements a connection prepares, through its SQL logger. Header only.
#pragma once

#include <string>
#include <vector>

#include "QORDatabase.h"

class TPrepareCounter : public TComponent, public ISQLLogger {
public:
    TPrepareCounter() : TComponent(nullptr) {}

    uint32_t GetLogFlags() override { return 0; }
    TObject* GetInstance() override { return this; }
    void AttachDatabase(TQORDatabase*) override {}
    void WriteData(const std::string&, const std::string& Caption, const std::string& Text, int) override
    {
        if (Caption == "Prepare:") Prepared.push_back(Text);
    }

    // How many prepared texts hold Text.
    int PrepareCount(const std::string& Text) const
    {
        int count = 0;
        for (const std::string& prepared : Prepared)
            if (prepared.find(Text) != std::string::npos) ++count;
        return count;
    }

    std::vector<std::string> Prepared;
};
