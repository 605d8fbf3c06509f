#ifndef WBXMLFIXTURES_H
#define WBXMLFIXTURES_H

// WBXML fixtures for tests (library eas-test-support).
//
// Fixtures are readable XML files under tests/fixtures/<area>/, with the
// ActiveSync DOCTYPE:
//   <?xml version="1.0" encoding="utf-8"?>
//   <!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" "http://www.microsoft.com/">
//   <FolderSync xmlns="FolderHierarchy:"><SyncKey>0</SyncKey></FolderSync>
// Tests encode them when they run, exactly as the client encodes a body
// (WBXML 1.3, UTF-8, anonymous public id, no string table: 03 01 6A 00 ...).
// Blanks around text and blank-only text are dropped, as XML indentation;
// a <![CDATA[...]]> section becomes one opaque value.
//
// Compare a body with a fixture as XML, so that a mismatch reads well:
//   QCOMPARE(EasTest::wbxmlToXml(body), EasTest::fixtureXml("foldersync/request.xml"));
// A fixture that is missing or malformed gives an empty result and a warning.

#include <QByteArray>
#include <QString>

namespace EasTest {

// Absolute path of a fixture named relative to tests/fixtures/.
QString fixturePath(const QString &name);

// The fixture's XML encoded as WBXML.
QByteArray fixtureWbxml(const QString &name);

// XML text encoded as WBXML, the same way.
QByteArray xmlToWbxml(const QByteArray &xml);

// WBXML bytes as indented XML; empty when the bytes do not decode.
QString wbxmlToXml(const QByteArray &wbxml);

// The fixture as wbxmlToXml() prints it: wbxmlToXml(fixtureWbxml(name)).
QString fixtureXml(const QString &name);

} // namespace EasTest

#endif // WBXMLFIXTURES_H
