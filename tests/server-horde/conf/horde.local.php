<?php
// The test server's own settings over Horde's generated conf.php: each
// instance (its state folder in EAS_HORDE_STATE, which php-fpm and the
// database migrations set) keeps its database, logs and temporary files
// there and reaches the mail store's ports written in instance.ini.
$eas = parse_ini_file((getenv('EAS_HORDE_STATE') ?: '/tmp/eas-horde') . '/horde/instance.ini');
$conf['sql']['phptype'] = 'sqlite';
$conf['sql']['database'] = $eas['state'] . '/horde/horde.db';
$conf['sql']['charset'] = 'utf-8';
$conf['tmpdir'] = $eas['state'] . '/tmp';
$conf['log']['enabled'] = true;
$conf['log']['type'] = 'file';
$conf['log']['name'] = $eas['state'] . '/log/horde.log';
$conf['log']['priority'] = $eas['debug'] ? 'DEBUG' : 'NOTICE';
$conf['log']['ident'] = 'HORDE';
$conf['cache']['driver'] = 'File';
$conf['cache']['params']['dir'] = $eas['state'] . '/cache';
$conf['auth']['driver'] = 'application';
$conf['auth']['params']['app'] = 'imp';
$conf['auth']['checkip'] = false;
$conf['auth']['checkbrowser'] = false;
$conf['mailer']['type'] = 'smtp';
$conf['mailer']['params'] = array(
    'host' => '127.0.0.1', 'port' => (int)$eas['smtp_port'], 'auth' => false, 'localhost' => 'localhost');
$conf['server']['name'] = 'localhost';
$conf['activesync']['ping']['heartbeatmax'] = (int)$eas['ping_max'];
$conf['activesync']['ping']['waitinterval'] = (int)$eas['ping_interval'];
$conf['activesync']['logging']['type'] = $eas['debug'] ? 'onefile' : false;
$conf['activesync']['logging']['path'] = $eas['state'] . '/log/activesync.log';
