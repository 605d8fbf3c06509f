#ifndef WBXMLENCODER_H
#define WBXMLENCODER_H

#include <QByteArray>
#include <QObject>
#include <QString>

// libwbxml2 types, opaque here; the codec's sources see their layout.
typedef struct WBXMLTree_s WBXMLTree;
typedef struct WBXMLTreeNode_s WBXMLTreeNode;
typedef struct WBXMLTagEntry_s WBXMLTagEntry;

// Builds one ActiveSync WBXML document element by element, each element named
// by its code page and token (see eastags.h), and serialises it the way the
// protocol wants it: WBXML 1.3, UTF-8, anonymous, no string table, text as is.
//
// A command appends its root element as the current node, descends into
// containers with makeCurrent and climbs back with setCurrentNodeToParent().
// When isValid() is false, or encoded() is empty, there is no body to send.
class WbxmlEncoder : public QObject
{
    Q_OBJECT

public:
    explicit WbxmlEncoder(QObject *parent = nullptr);
    ~WbxmlEncoder() override;

    // Each append adds below parentNode, or below the current node when
    // parentNode is null; the very first element becomes the root. They
    // return the new element, or null when nothing was added.
    WBXMLTreeNode *appendElement(unsigned int codePage, unsigned int token, bool makeCurrent,
                                 WBXMLTreeNode *parentNode = nullptr);
    WBXMLTreeNode *appendTextElement(unsigned int codePage, unsigned int token, const QString &text,
                                     bool makeCurrent = false, WBXMLTreeNode *parentNode = nullptr);
    WBXMLTreeNode *appendIntElement(unsigned int codePage, unsigned int token, unsigned int value,
                                    bool makeCurrent = false, WBXMLTreeNode *parentNode = nullptr);
    WBXMLTreeNode *appendUInt64Element(unsigned int codePage, unsigned int token, unsigned long long value,
                                       bool makeCurrent = false, WBXMLTreeNode *parentNode = nullptr);
    // The bytes go out as one opaque value, unchanged.
    WBXMLTreeNode *appendByteArrayElement(unsigned int codePage, unsigned int token, const QByteArray &bytes,
                                          bool makeCurrent = false, WBXMLTreeNode *parentNode = nullptr);
    WBXMLTreeNode *appendText(const QString &text, WBXMLTreeNode *node = nullptr);

    WBXMLTreeNode *currentNode();
    const WBXMLTreeNode *currentNode() const;
    void setCurrentNode(WBXMLTreeNode *node);
    void setCurrentNodeToParent();

    // False when the encoder holds no document (the library could not create
    // one, or after clear()): appends add nothing and encoded() is empty.
    bool isValid() const;

    // The WBXML bytes; empty when there is no root element or encoding failed.
    QByteArray encoded() const;

    void clear();
    void resetTree();

    // Whether a text element carries the text as it is: the encoder drops
    // what the protocol's XML cannot hold (zero and other control
    // characters, lone surrogates).
    static bool carriesExactly(const QString &text);
    // A WBXML document as indented XML, for traces and tests; empty on failure.
    static QString toXml(const QByteArray &wbxml);
    // The library's table entry of an element, or null when it has none.
    static const WBXMLTagEntry *tagEntry(unsigned int codePage, unsigned int token);

private:
    WBXMLTreeNode *appendContentElement(unsigned int codePage, unsigned int token, const QByteArray &utf8,
                                        bool makeCurrent, WBXMLTreeNode *parentNode);

    WBXMLTree *mTree = nullptr;
    WBXMLTreeNode *mCurrentNode = nullptr;
};

#endif // WBXMLENCODER_H
