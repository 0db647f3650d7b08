# The archive names the built-in catalogue asks for, read from the one place
# that holds them (app/config.cpp), for the scripts that serve or publish
# images. Sourced; catalogue_archives SOURCE_ROOT prints one name a line.
catalogue_archives() {
  sed -n 's/^ *{"\([^"]*\.xz\)", .*/\1/p' "$1/app/config.cpp"
}
