# The parts of help.rtf and feedback.rtf that are Windows's own: where the files are, how a port is
# found, and what to tell about the system.
# The windows look for their files beside the program, where the build tree keeps them, and in
# ../share/fumo, where the packages install them.
set(FUMO_TEXT_FOLDER ${CMAKE_BINARY_DIR})
set(FUMO_HELP_SETTINGS_FILE [=[\f1 %LOCALAPPDATA%\\fumo.ini\f0  (that is \f1 C:\\Users\\\i you\i0\\AppData\\Local\\fumo.ini\f0 )]=])
set(FUMO_HELP_JOURNAL_FOLDER [=[\f1 %LOCALAPPDATA%\\fumo\f0 ]=])
set(FUMO_HELP_PORTS [=[\pard\sb240\sa120\b\f0\fs26 Which port is the instrument on?\par
\pard\sa120\b0\fs20 Port COM\i n\i0  is the port that Windows calls COM\i n\i0 . The Device Manager lists them: right-click the Start button, choose \b Device Manager\b0 , and open \b Ports (COM & LPT)\b0 . A USB serial adapter shows there once it is plugged in, for example as \ldblquote USB Serial Port (COM7)\rdblquote ; it may get another number in another USB socket.\par
The settings offer COM 1 to COM 4. To use a port with another number, such as an adapter that came up as COM7, give it to COM1 in a section \f1 [Ports]\f0  of \f1 fumo.ini\f0 , then choose \b COM 1\b0  in \b Program \endash  Settings...\b0 :\par
\pard\li567\f1\fs18 [Ports]\line COM1=COM7\par]=])
set(FUMO_HELP_PORT_CHECKS [=[{\pntext\f0\bullet\tab}check in the Device Manager, under \b Ports (COM & LPT)\b0 , that the port is there and which number it has, and that the \f1 [Ports]\f0  section names that number;\par
{\pntext\f0\bullet\tab}close any other program that uses the port, such as a terminal program or the instrument maker\rquote s own software: a port serves one program at a time;\par]=])
set(FUMO_FEEDBACK_SYSTEM [=[the version of Windows (\b Settings \endash  System \endash  About\b0 )]=])
set(FUMO_FEEDBACK_PORTS [=[{\pntext\f0\bullet\tab}If the port does not open, the ports that the Device Manager lists under \b Ports (COM & LPT)\b0 .\par]=])
set(FUMO_FEEDBACK_CLOSED [=[{\pntext\f0\bullet\tab}If the program closed by itself, the time it happened: Windows notes it in the \b Event Viewer\b0 , under \b Windows Logs \endash  Application\b0 .\par]=])
