# The parts of help.rtf and feedback.rtf that are Linux's own: where the files are, which device a port
# opens, and what to tell about the system.
# The windows look for their files in ../share/fumo beside the program.
set(FUMO_TEXT_FOLDER ${CMAKE_BINARY_DIR}/share/fumo)
set(FUMO_HELP_SETTINGS_FILE [=[\f1 ~/.config/fumo.ini\f0 ]=])
set(FUMO_HELP_JOURNAL_FOLDER [=[\f1 ~/.local/state/fumo\f0 ]=])
set(FUMO_HELP_PORTS [=[\pard\sb240\sa120\b\f0\fs26 Which device is COM1?\par
\pard\sa120\b0\fs20 On Linux, port COM\i n\i0  opens the device \f1 /dev/ttyS\i n\i0 -1\f0 : COM1 is \f1 /dev/ttyS0\f0 , COM2 is \f1 /dev/ttyS1\f0 , and so on. A USB serial adapter is usually \f1 /dev/ttyUSB0\f0  or \f1 /dev/ttyACM0\f0 . To give a port another device, add a section \f1 [Ports]\f0  to \f1 fumo.ini\f0 :\par
\pard\li567\f1\fs18 [Ports]\line COM1=/dev/ttyUSB0\par
\pard\sa120\f0\fs20 The names under \f1 /dev/serial/by-id/\f0  stay the same when the adapter is plugged into another USB socket, so they make good targets too.\par
To use a serial port, your user must belong to the group \f1 dialout\f0 . Add yourself with \f1 sudo adduser $USER dialout\f0 , then log out and in again.\par]=])
set(FUMO_HELP_PORT_CHECKS [=[{\pntext\f0\bullet\tab}check that the device exists, for example with \f1 ls /dev/ttyS* /dev/ttyUSB*\f0 , and that the \f1 [Ports]\f0  section names it;\par
{\pntext\f0\bullet\tab}check that you belong to the group \f1 dialout\f0  (the command \f1 groups\f0  lists your groups);\par
{\pntext\f0\bullet\tab}close any other program that uses the port, such as a terminal program;\par]=])
set(FUMO_FEEDBACK_SYSTEM [=[the name and version of your Linux system]=])
set(FUMO_FEEDBACK_PORTS [=[{\pntext\f0\bullet\tab}If the port does not open, what these commands print: \f1 ls -l /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*\f0  and \f1 groups\f0 .\par]=])
set(FUMO_FEEDBACK_CLOSED [=[{\pntext\f0\bullet\tab}If the program closed by itself, start it from a terminal with the command \f1 fumo\f0 , do the same again, and copy what the terminal shows.\par]=])
