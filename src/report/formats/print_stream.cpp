// Printing into memory: a printer handed a memory stream of its own.
#include "report/formats/print_stream.h"

#include <cstdlib>

std::string printed(const std::function<void(const print_stream &)> &print, bool terminal)
{
    char *bytes = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&bytes, &size);
    if (!memory)
        return "";
    print(print_stream{memory, terminal});
    fclose(memory);
    std::string out(bytes, size);
    free(bytes);
    return out;
}
