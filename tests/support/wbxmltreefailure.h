#ifndef WBXMLTREEFAILURE_H
#define WBXMLTREEFAILURE_H

namespace EasTest {

// While one lives, libwbxml2 cannot create a document tree, as when it runs
// out of memory. The test program stands in for the library's function, so
// the engine library meets the failure where it calls the library.
class WbxmlTreeFailure
{
public:
    WbxmlTreeFailure();
    ~WbxmlTreeFailure();
    WbxmlTreeFailure(const WbxmlTreeFailure &) = delete;
    WbxmlTreeFailure &operator=(const WbxmlTreeFailure &) = delete;
};

} // namespace EasTest

#endif // WBXMLTREEFAILURE_H
