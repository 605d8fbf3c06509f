#include "wbxmltreefailure.h"

#include "wbxmllib_p.h"

#include <dlfcn.h>

namespace {

bool gFailTreeCreation = false;

} // namespace

// The program's definition takes the place of the library's for every caller.
extern "C" WBXMLTree *wbxml_tree_create(WBXMLLanguage lang, WBXMLCharsetMIBEnum orig_charset)
{
    using Create = WBXMLTree *(*)(WBXMLLanguage, WBXMLCharsetMIBEnum);
    static const Create libraryCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "wbxml_tree_create"));
    if (gFailTreeCreation || !libraryCreate)
        return nullptr;
    return libraryCreate(lang, orig_charset);
}

namespace EasTest {

WbxmlTreeFailure::WbxmlTreeFailure()
{
    gFailTreeCreation = true;
}

WbxmlTreeFailure::~WbxmlTreeFailure()
{
    gFailTreeCreation = false;
}

} // namespace EasTest
