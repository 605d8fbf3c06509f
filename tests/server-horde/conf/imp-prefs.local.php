<?php
// Deleted mail goes to the Trash folder, which devices then see as their
// Deleted Items (Horde's default deletes at once and reports no such folder);
// junk is in the mail store's Junk.
$_prefs['use_trash']['value'] = 1;
$_prefs['trash_folder']['value'] = 'Trash';
$_prefs['spam_folder']['value'] = 'Junk';
