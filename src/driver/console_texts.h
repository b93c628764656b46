/*
 * console_texts.h: the progress texts the folder walk writes on standard
 * output.
 */
#ifndef REJPEG_CONSOLE_TEXTS_H
#define REJPEG_CONSOLE_TEXTS_H

struct console_texts {
  const char *created_folder; /* the output folder was newly created */
  const char *search_error;   /* printf format: the search cannot start, %d the code */
  const char *start;          /* the search found its first entry */
  const char *entry;          /* printf format: %s the bare entry name */
  const char *done;           /* a copy was written */
  const char *line_end;       /* after every entry */
};

/* The texts as code-page-936 bytes, or in UTF-8 for a UTF-8 terminal. */
const console_texts *select_console_texts(void);

#endif /* REJPEG_CONSOLE_TEXTS_H */
