#include "StdFuncs.h"

#include "Components.h"

std::string ComponentFullName(const TComponent* Component)
{
    std::string fullName;
    for (const TComponent* link = Component; link; link = link->Owner()) {
        if (link->Name().empty())
            continue;
        fullName = fullName.empty() ? link->Name() : link->Name() + "." + fullName;
    }
    return fullName;
}
