<?php
// configure.php APP KEY=VALUE... - writes /etc/horde/APP/conf.php as Horde's
// own configuration screen would: every setting of the application's
// conf.xml at its default, but those given. Keys use the screen's field names
// ("activesync__enabled"); booleans are "on" or "off". What follows the
// generated part of an existing conf.php (the instance's settings) is kept.
if ($argc < 2) {
    fwrite(STDERR, "usage: configure.php APP [KEY=VALUE...]\n");
    exit(2);
}
$app = $argv[1];
$vars = array();
foreach (array_slice($argv, 2) as $arg) {
    list($key, $value) = explode('=', $arg, 2);
    $vars[$key] = $value;
}

require_once '/usr/share/horde/lib/Application.php';
Horde_Registry::appInit('horde', array('cli' => true, 'authentication' => 'none', 'nocompress' => true));

$config = new Horde_Config($app);
$php = $config->generatePHPConfig(new Horde_Variables($vars));
$file = $config->configFile();
if (file_put_contents($file . '.new', $php) === false || !rename($file . '.new', $file)) {
    fwrite(STDERR, "cannot write $file\n");
    exit(1);
}
