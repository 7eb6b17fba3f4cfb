// Indentation shared by the exec, re-exec and exit lines.
#include "report/formats/indent.h"

#include "report/report_settings.h"

void print_indent(FILE *out, int depth)
{
    if (!report_settings.flat)
        fprintf(out, "%*s", depth * 2, "");
}
