<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Store</name>
    <message>
        <source>There is not enough memory for the work; the tables are as they were</source>
        <translation>Для работы не хватает памяти; таблицы остались как были</translation>
    </message>
    <message>
        <source>An unexpected error stopped the work; the tables are as they were</source>
        <translation>Работу остановила непредвиденная ошибка; таблицы остались как были</translation>
    </message>
    <message>
        <source>Table file %1 not found</source>
        <translation>Файл таблицы %1 не найден</translation>
    </message>
    <message>
        <source>Table file %1 cannot be read</source>
        <translation>Файл таблицы %1 не читается</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 не читается: %2</translation>
    </message>
    <message>
        <source>Field %1 of table %2 holds %3, which is not %4</source>
        <translation>Поле %1 таблицы %2 содержит %3, а это не %4</translation>
    </message>
    <message>
        <source>Table %1 not found in %2</source>
        <translation>Таблица %1 не найдена в %2</translation>
    </message>
    <message>
        <source>Field %1 not found in table %2</source>
        <translation>Поле %1 не найдено в таблице %2</translation>
    </message>
    <message>
        <source>%1 is in use by another program</source>
        <translation>%1 занят другой программой</translation>
    </message>
    <message>
        <source>%1 cannot be changed: the file or its folder is read-only</source>
        <translation>%1 нельзя изменить: файл или его папка только для чтения</translation>
    </message>
    <message>
        <source>%1 is in use by another program: another advrestore works on the folder and holds %2</source>
        <translation>%1 занят другой программой: с папкой работает другой advrestore, он держит %2</translation>
    </message>
    <message>
        <source>The disk holding %1 is full</source>
        <translation>Диск, на котором лежит %1, заполнен</translation>
    </message>
    <message>
        <source>%1: key violation: two records would have the primary key %2; nothing was written</source>
        <translation>%1: нарушение ключа: у двух записей был бы первичный ключ %2; ничего не записано</translation>
    </message>
    <message>
        <source>%1 cannot be read to its end; another program may have changed it during the run</source>
        <translation>%1 не читается до конца; возможно, другая программа изменила его во время переноса</translation>
    </message>
    <message>
        <source>%1 was changed by another program during the run; nothing was written. Close the programs that use the database and run again</source>
        <translation>%1 изменён другой программой во время переноса; ничего не записано. Закройте программы, работающие с базой, и запустите перенос снова</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>Не удаётся записать %1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Не удаётся записать %1: %2</translation>
    </message>
    <message>
        <source>The run was committed, but the system reported an error when making it durable (flushing the folder %1: %2). Check the disk: the tables may lose the run&apos;s changes if the system stops before it writes them out</source>
        <translation>Перенос сохранён, но система сообщила об ошибке при записи его на диск (сброс папки %1: %2). Проверьте диск: если система остановится раньше, чем запишет данные, изменения переноса в таблицах могут пропасть</translation>
    </message>
    <message>
        <source>The disk holding %1, the folder of the run&apos;s working data, is full; free space there or name another folder in TMPDIR</source>
        <translation>Диск с папкой рабочих данных переноса %1 заполнен; освободите место или укажите другую папку в TMPDIR</translation>
    </message>
    <message>
        <source>Cannot keep the run&apos;s working data in %1: %2</source>
        <translation>Не удаётся хранить рабочие данные переноса в %1: %2</translation>
    </message>
    <message>
        <source>%1 is not a table this program can read</source>
        <translation>%1 — не таблица, которую эта программа умеет читать</translation>
    </message>
    <message>
        <source>%1 is a %2 table but %3 is a %4 one; the tables must share one format</source>
        <translation>%1 — таблица %2, а %3 — таблица %4; обе таблицы должны быть одного формата</translation>
    </message>
    <message>
        <source>%1: the row %2 (now %3 %4, %5, number %6) was changed after the run of %7, and undo would overwrite that change; nothing was changed</source>
        <translation>%1: строку %2 (сейчас %3 %4, %5, номер %6) изменили после переноса %7, и отмена затёрла бы это изменение; ничего не изменено</translation>
    </message>
    <message>
        <source>%1: the row %2 that the run of %3 added is gone; nothing was changed</source>
        <translation>%1: строки %2, добавленной переносом %3, больше нет; ничего не изменено</translation>
    </message>
    <message>
        <source>%1 is blank, but a value is required</source>
        <translation>%1 пусто, а значение обязательно</translation>
    </message>
    <message>
        <source>%1 is %2, below its minimum %3</source>
        <translation>%1 равно %2, это меньше минимума %3</translation>
    </message>
    <message>
        <source>%1 is %2, above its maximum %3</source>
        <translation>%1 равно %2, это больше максимума %3</translation>
    </message>
    <message>
        <source>row %1 would break the validity checks of %2: %3; nothing was written</source>
        <translation>строка %1 нарушила бы проверки значений из %2: %3; ничего не записано</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>change</source>
        <translation>изменение</translation>
    </message>
    <message>
        <source>table</source>
        <translation>таблица</translation>
    </message>
    <message>
        <source>row</source>
        <translation>строка</translation>
    </message>
    <message>
        <source>FNumber before</source>
        <translation>FNumber до</translation>
    </message>
    <message>
        <source>field</source>
        <translation>поле</translation>
    </message>
    <message>
        <source>before</source>
        <translation>было</translation>
    </message>
    <message>
        <source>after</source>
        <translation>стало</translation>
    </message>
    <message>
        <source>schedule row</source>
        <translation>строка расписания</translation>
    </message>
    <message>
        <source>moved from the archive</source>
        <translation>перенесена из архива</translation>
    </message>
    <message>
        <source>dropped as a duplicate</source>
        <translation>удалена как дубль</translation>
    </message>
    <message>
        <source>renumbered</source>
        <translation>перенумерована</translation>
    </message>
    <message>
        <source>value normalised</source>
        <translation>значение исправлено</translation>
    </message>
</context>
</TS>
