<?php
// The server's global address list: the mail store's accounts, in a table of
// Horde's database that start fills; read-only, shared by all users.
$cfgSources['eas_gal'] = array(
    'disabled' => false,
    'title' => 'Test accounts',
    'type' => 'sql',
    'params' => array('table' => 'eas_gal'),
    'map' => array(
        '__key' => 'object_id',
        '__uid' => 'object_uid',
        'name' => array('fields' => array('firstname', 'lastname'), 'format' => '%s %s'),
        'firstname' => 'object_firstname',
        'lastname' => 'object_lastname',
        'email' => 'object_email',
        'alias' => 'object_alias',
    ),
    'search' => array('name', 'firstname', 'lastname', 'email', 'alias'),
    'strict' => array('object_id', 'object_uid'),
    'approximate' => array('firstname', 'lastname', 'email', 'alias'),
    'export' => true,
    'browse' => true,
    'readonly' => true,
    'use_shares' => false,
);
