# cmake -DIN=FILE -DOUT=FILE [-DBOM=ON] [-DVERSION=V] -P crlf.cmake: a
# copy of a text file with Windows line ends, for the zip; with BOM, led by
# UTF-8's byte-order mark, by which Notepad knows a UTF-8 file; with
# VERSION, each @PROJECT_VERSION@ of the text replaced by it.
file(READ "${IN}" text)
if(VERSION)
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(BOM)
  string(ASCII 239 187 191 mark)
  set(text "${mark}${text}")
endif()
file(WRITE "${OUT}" "${text}")
