# Debian packages of the install tree.
