<?php
// The test server's mail store: the default test server's Dovecot, plain
// text on loopback, its port from the instance's settings.
$eas = parse_ini_file((getenv('EAS_HORDE_STATE') ?: '/tmp/eas-horde') . '/horde/instance.ini');
$servers['imap']['hostspec'] = '127.0.0.1';
$servers['imap']['port'] = (int)$eas['imap_port'];
$servers['imap']['secure'] = false;
$servers['imap']['maildomain'] = $eas['domain'];
$servers['imap']['smtp'] = array('host' => '127.0.0.1', 'port' => (int)$eas['smtp_port'], 'auth' => false);
