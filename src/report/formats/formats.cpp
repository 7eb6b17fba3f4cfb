// The table of line formats.
#include "report/formats/formats.h"

#include "report/formats/json_lines.h"
#include "report/formats/text_lines.h"
#include "report/report_settings.h"

namespace {

const line_format LINE_FORMATS[] = {
    {"text", print_text_line}, {"json", print_json_line}, // -j
};

} // namespace

const line_format &line_format_of_run()
{
    // The run's JSON setting picks row 1 ("json") and otherwise row 0 ("text"), so the order of
    // the rows in LINE_FORMATS must stay as it is.
    return LINE_FORMATS[report_settings.json ? 1 : 0];
}
