#include <QtCore/qglobal.h>

// The pictures reach the programs through static libraries, and a linker
// keeps an archive member only when something asks for one of its symbols.
// Nothing ever names the compiled-in picture data, so CMakeLists.txt asks the
// linker for mailferryInitResources by its plain C name; it calls the
// generated initialiser, which pulls that object file (and its static
// registration) into every program. Calling it is harmless but never needed.

static void initResources()
{
    // Outside the extern "C" function: the macro declares the generated
    // initialiser, which has C++ linkage.
    Q_INIT_RESOURCE(resources);
}

extern "C" void mailferryInitResources()
{
    initResources();
}
