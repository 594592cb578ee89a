// Copying parameter values from fields and parameters of other SQL objects.
#include "QORDatabase.h"
#include "StrUtil.h"

// Each source is tried in turn without stopping at a match, so the last source that holds the name
// wins. A field is looked up without the four-character new or old prefix, a parameter by its full
// name; within one source a field goes before a parameter.
void AssignSQLObjectParams(ISQLObject* Dest, const std::vector<ISQLObject*>& Sources)
{
    if (!Dest)
        return;
    for (int index = 0; index < Dest->ParamCount(); ++index) {
        const std::string fullName = Dest->ParamName(index);
        std::string name = fullName;
        bool old = false;
        if (IsNewParamName(fullName)) {
            name = fullName.substr(4);
        } else if (IsOldParamName(fullName)) {
            name = fullName.substr(4);
            old = true;
        }
        for (ISQLObject* source : Sources) {
            if (!source)
                continue;
            int found = -1;
            if (source->FieldExist(name, found))
                Dest->SetParamValue(index, source->FieldValueByIndex(found, old));
            else if (source->ParamExist(fullName, found))
                Dest->SetParamValue(index, source->ParamValueByIndex(found));
        }
    }
}
