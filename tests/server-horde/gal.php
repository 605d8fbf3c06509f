<?php
// gal.php DATABASE LOGIN:NAME:ADDRESS... - the accounts of the global
// address list, anew.
$db = new PDO('sqlite:' . $argv[1]);
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$db->exec('CREATE TABLE IF NOT EXISTS eas_gal (object_id VARCHAR(255) PRIMARY KEY, object_uid VARCHAR(255),
    object_firstname VARCHAR(255), object_lastname VARCHAR(255), object_email VARCHAR(255), object_alias VARCHAR(255))');
$db->beginTransaction();
$db->exec('DELETE FROM eas_gal');
$insert = $db->prepare('INSERT INTO eas_gal VALUES (?, ?, ?, ?, ?, ?)');
foreach (array_slice($argv, 2) as $account) {
    list($login, $name, $address) = explode(':', $account, 3);
    list($first, $last) = explode(' ', $name, 2);
    $insert->execute(array($login, $login . '@gal', $first, $last, $address, $login));
}
$db->commit();
