// The buffered dataset's filter settings: the parser of the filter text, and what a change of
// Filter, FilterOptions or Filtered does to an open dataset.
#include "QORDataSet.h"

#include "StrUtil.h"
#include "SysUtils.h"
#include "qor.h"

void TQORCustomDataSet::CreateFilterParser(const std::string& Text, TFilterOptions Options)
{
    // Calculated fields count as internal ones while the parser is built, so that it takes them
    // as it takes columns; these kind changes are the dataset's own and pass its open-dataset check.
    std::vector<TField*> calculated;
    for (int i = 0; i < Fields()->Count(); ++i)
        if (Fields()->Fields(i)->FieldKind() == fkCalculated)
            calculated.push_back(Fields()->Fields(i));
    FInactiveCheckSuppressed = true;
    const auto restore = [&] {
        for (TField* field : calculated)
            field->SetFieldKind(fkCalculated);
        FInactiveCheckSuppressed = false;
    };
    std::unique_ptr<TExpressionParser> parser;
    try {
        for (TField* field : calculated)
            field->SetFieldKind(fkInternalCalc);
        if (!Trim(Text).empty())
            parser = std::make_unique<TExpressionParser>(this, Text, Options, FilterStrToDate, MatchesSQLLike);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    FFilterParser = std::move(parser);
}

void TQORCustomDataSet::ApplyFilterSettings(const std::string& Text, TFilterOptions Options)
{
    if (Active()) {
        CheckBrowseMode();
        const bool sameParser = FFilterParser && FFilterParser->Text() == Trim(Text) && Options == FilterOptions();
        if (!sameParser)
            CreateFilterParser(Text, Options);
        ForgetHiddenRecords();
    } else {
        FFilterParser.reset();
    }
    TDataSet::SetFilterText(Text);
    TDataSet::SetFilterOptions(Options);
    if (Active() && Filtered())
        First();
}

void TQORCustomDataSet::SetFilterText(const std::string& Value) { ApplyFilterSettings(Value, FilterOptions()); }

void TQORCustomDataSet::SetFilterOptions(TFilterOptions Value) { ApplyFilterSettings(Filter(), Value); }

void TQORCustomDataSet::SetFiltered(bool Value)
{
    // The limited-buffer window holds no record list to hide records in.
    if (Value && IsLimitedModel())
        DatabaseError("Filtering is not available in the limited-buffer cache model", this);
    ForgetHiddenRecords();
    if (FFilterParser && FFilterParser->Text() != Trim(Filter()))
        ApplyFilterSettings(Filter(), FilterOptions());
    TDataSet::SetFiltered(Value);
    ResyncAfterSort();
}

void TQORCustomDataSet::ForgetHiddenRecords()
{
    FHiddenRecords.Clear();
    InvalidateVisibleCount();
}

bool TQORCustomDataSet::UsesDefaultFields() const
{
    return (!Active() && Fields()->Count() == 0) || DefaultFields();
}
