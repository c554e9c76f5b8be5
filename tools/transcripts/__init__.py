"""The lesson's transcripts, produced by doing what the text tells a student to type
(tools/lesson-transcripts is the command): the documents and the files they are written into,
the drivers that type into gdb and into a shell, the exercises, the recipes, and the one
picture of a fiber's stack that the lesson and viewer/panels.py both draw."""
