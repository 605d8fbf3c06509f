<?php
// Global address list searches of ActiveSync devices look in the accounts.
$conf['gal']['addressbook'] = 'eas_gal';
