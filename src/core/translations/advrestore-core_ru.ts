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
    <message>
        <source>it is a symbolic link</source>
        <translation>это символическая ссылка</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>это не обычный файл</translation>
    </message>
    <message>
        <source>it is no folder</source>
        <translation>это не папка</translation>
    </message>
    <message>
        <source>it belongs to user %1 and group %2, neither of them the folder&apos;s</source>
        <translation>её владелец — пользователь %1 и группа %2, и ни один из них не владелец папки</translation>
    </message>
    <message>
        <source>anyone may write it, though not the folder</source>
        <translation>в неё может писать кто угодно, а в папку — нет</translation>
    </message>
    <message>
        <source>group %1 may write it, which is not the folder&apos;s</source>
        <translation>в неё может писать группа %1, которая не владеет папкой</translation>
    </message>
    <message>
        <source>it is a link or not a regular file; remove it</source>
        <translation>это ссылка или не обычный файл; удалите её</translation>
    </message>
    <message>
        <source>the record of the run ends early</source>
        <translation>журнал прогона обрывается раньше времени</translation>
    </message>
    <message>
        <source>the record of the run holds a value of no known kind</source>
        <translation>в журнале прогона значение неизвестного вида</translation>
    </message>
    <message>
        <source>the record of the run holds a value larger than any table keeps</source>
        <translation>в журнале прогона значение больше, чем хранит любая таблица</translation>
    </message>
    <message>
        <source>the record of the run changed while it was read</source>
        <translation>журнал прогона изменился, пока его читали</translation>
    </message>
    <message>
        <source>%1 cannot be read: no such file</source>
        <translation>%1 не читается: такого файла нет</translation>
    </message>
    <message>
        <source>the record of the run is no file of this program (%1)</source>
        <translation>журнал прогона — не файл этой программы (%1)</translation>
    </message>
    <message>
        <source>the record of the run is incomplete or damaged</source>
        <translation>журнал прогона неполон или повреждён</translation>
    </message>
    <message>
        <source>a record of a run in a form this version does not read</source>
        <translation>журнал прогона в виде, который эта версия не читает</translation>
    </message>
    <message>
        <source>the record of the run goes on past its end</source>
        <translation>журнал прогона продолжается после своего конца</translation>
    </message>
    <message>
        <source>the record of the run holds an entry of no known kind</source>
        <translation>в журнале прогона запись неизвестного вида</translation>
    </message>
    <message>
        <source>Cannot create the folder %1: %2</source>
        <translation>Не удаётся создать папку %1: %2</translation>
    </message>
    <message>
        <source>%1 already exists; use --force to replace it</source>
        <translation>%1 уже существует; чтобы заменить, укажите --force</translation>
    </message>
    <message>
        <source>the old file cannot be removed</source>
        <translation>старый файл не удаётся удалить</translation>
    </message>
    <message>
        <source>the folder for the record of the runs is a symbolic link; remove it</source>
        <translation>папка журнала прогонов — символическая ссылка; удалите её</translation>
    </message>
    <message>
        <source>the folder for the record of the runs is not kept as the database folder is (%1); remove it</source>
        <translation>папка журнала прогонов хранится не так, как папка базы (%1); удалите её</translation>
    </message>
    <message>
        <source>Cannot write %1: the folder for the record of the runs cannot be made (%2)</source>
        <translation>Не удаётся записать %1: папку журнала прогонов не удаётся создать (%2)</translation>
    </message>
    <message>
        <source>the folder for the record of the runs cannot be given the database folder&apos;s rights</source>
        <translation>папке журнала прогонов не удаётся дать права папки базы</translation>
    </message>
    <message>
        <source>the record of the run cannot be given this name</source>
        <translation>журналу прогона не удаётся дать это имя</translation>
    </message>
    <message>
        <source>The record of the run could not be completed: %1 keeps the name %2</source>
        <translation>Журнал прогона не удалось завершить: %1 осталось под именем %2</translation>
    </message>
    <message>
        <source>The run of %1 is undone, but its record %2 could not be marked so: the next undo finds that out from the tables. Rename it to %3</source>
        <translation>Прогон %1 отменён, но его журнал %2 не удалось так пометить: следующая отмена узнает это по таблицам. Переименуйте его в %3</translation>
    </message>
    <message>
        <source>the record of the run cannot be renamed to %1</source>
        <translation>журнал прогона не удаётся переименовать в %1</translation>
    </message>
    <message>
        <source>the record of the run cannot be completed</source>
        <translation>журнал прогона не удаётся завершить</translation>
    </message>
    <message>
        <source>the record of a run that did not commit cannot be removed</source>
        <translation>журнал прогона, который не был сохранён в таблицах, не удаётся удалить</translation>
    </message>
    <message>
        <source>the run kept no record to undo it with (its tables were of a kind whose rows it cannot find again)</source>
        <translation>прогон не оставил журнала, по которому его можно отменить (его таблицы такого вида, что их строки не найти снова)</translation>
    </message>
    <message>
        <source>%1: the row %2 that the run of %3 left is gone or moved; undo would not find the rows it must change, so nothing was changed</source>
        <translation>%1: строка %2, оставленная прогоном %3, исчезла или перемещена; отмена не нашла бы строк, которые должна изменить, поэтому ничего не изменено</translation>
    </message>
    <message>
        <source>The newest run on %1, %2, ended at its commit and kept no record to undo it with; whether its changes reached the tables is not known</source>
        <translation>Последний прогон в %1, %2, прервался при сохранении и не оставил журнала для отмены; дошли ли его изменения до таблиц, неизвестно</translation>
    </message>
    <message>
        <source>An undo of the run of %1 on %2 ended at its commit, and the tables hold only part of what the run left: %3</source>
        <translation>Отмена прогона %1 в %2 прервалась при сохранении, и в таблицах лишь часть того, что оставил прогон: %3</translation>
    </message>
    <message>
        <source>The newest run on %1, %2, ended at its commit, and the tables hold only part of what it left: %3</source>
        <translation>Последний прогон в %1, %2, прервался при сохранении, и в таблицах лишь часть того, что он оставил: %3</translation>
    </message>
    <message>
        <source>%1: the row %2 that the run of %3 removed cannot go back: %4, which another program wrote since; nothing was changed</source>
        <translation>%1: строку %2, удалённую прогоном %3, не вернуть: %4 — это записала с тех пор другая программа; ничего не изменено</translation>
    </message>
    <message>
        <source>%1: the row %2 is back as the row %3 (another program&apos;s row holds %2 now)</source>
        <translation>%1: строка %2 возвращена как строка %3 (номер %2 теперь у строки другой программы)</translation>
    </message>
    <message>
        <source>The lock file %1 cannot be opened: %2</source>
        <translation>Файл блокировки %1 не открывается: %2</translation>
    </message>
    <message>
        <source>%1 cannot be opened in the middle of a transaction</source>
        <translation>%1 нельзя открыть посреди транзакции</translation>
    </message>
    <message>
        <source>%1 is open for reading only</source>
        <translation>%1 открыт только для чтения</translation>
    </message>
    <message>
        <source>a 32-bit whole number</source>
        <translation>целое число (32 бита)</translation>
    </message>
    <message>
        <source>Field %1 of table %2 holds binary data, not text</source>
        <translation>Поле %1 таблицы %2 содержит двоичные данные, а не текст</translation>
    </message>
    <message>
        <source>a date-time</source>
        <translation>дата и время</translation>
    </message>
    <message>
        <source>a blob of %1 bytes is past what a blob file holds</source>
        <translation>блоб размером %1 байт больше, чем вмещает файл блобов</translation>
    </message>
    <message>
        <source>the blob file would grow past the 4 GB its pointers reach</source>
        <translation>файл блобов вырос бы за 4 ГБ, которые охватывают его указатели</translation>
    </message>
    <message>
        <source>the header counts %1 blocks but the file holds %2</source>
        <translation>в заголовке %1 блоков, а в файле %2</translation>
    </message>
    <message>
        <source>the block chain is damaged at block %1</source>
        <translation>цепочка блоков повреждена на блоке %1</translation>
    </message>
    <message>
        <source>block %1 claims more records than it holds</source>
        <translation>в блоке %1 указано больше записей, чем он вмещает</translation>
    </message>
    <message>
        <source>the header counts %1 records but the blocks hold %2</source>
        <translation>в заголовке %1 записей, а в блоках %2</translation>
    </message>
    <message>
        <source>Cannot create a temporary folder for %1</source>
        <translation>Не удаётся создать временную папку для %1</translation>
    </message>
    <message>
        <source>the old table&apos;s index cannot be removed</source>
        <translation>индекс старой таблицы не удаётся удалить</translation>
    </message>
    <message>
        <source>row %1 is out of the order of its primary key</source>
        <translation>строка %1 нарушает порядок первичного ключа</translation>
    </message>
    <message>
        <source>code page %1 is not supported</source>
        <translation>кодовая страница %1 не поддерживается</translation>
    </message>
    <message>
        <source>Cannot create field %1 of type %2</source>
        <translation>Не удаётся создать поле %1 типа %2</translation>
    </message>
    <message>
        <source>The field name %1 cannot be written in code page %2</source>
        <translation>Имя поля %1 не записать в кодовой странице %2</translation>
    </message>
    <message>
        <source>Cannot key %1 on %2 fields</source>
        <translation>Таблицу %1 нельзя сделать ключевой по %2 полям</translation>
    </message>
    <message>
        <source>The field list of %1 does not fit in a table header</source>
        <translation>Список полей %1 не помещается в заголовок таблицы</translation>
    </message>
    <message>
        <source>a keyed table of %1-byte records in %2 KB blocks, with a %3-byte key in index blocks of %4 KB, holds at most %5 records: its primary index counts at most 32,767 records under an entry and has at most 65,535 data blocks. This change would give it %6; nothing was written</source>
        <translation>ключевая таблица с записями по %1 байт в блоках по %2 КБ и ключом в %3 байт в блоках индекса по %4 КБ вмещает не больше %5 записей: её первичный индекс считает не больше 32 767 записей на элемент и не больше 65 535 блоков данных. После этого изменения их было бы %6; ничего не записано</translation>
    </message>
    <message>
        <source>cannot read its primary index %1</source>
        <translation>её первичный индекс %1 не читается</translation>
    </message>
    <message>
        <source>its primary index %1 is damaged</source>
        <translation>её первичный индекс %1 повреждён</translation>
    </message>
    <message>
        <source>its primary index %1 does not match the table</source>
        <translation>её первичный индекс %1 не соответствует таблице</translation>
    </message>
    <message>
        <source>its primary index %1 has blocks too small for its entries</source>
        <translation>в её первичном индексе %1 блоки слишком малы для его элементов</translation>
    </message>
    <message>
        <source>its data blocks hold more than %1 records each, more than its primary index can count</source>
        <translation>в её блоках данных больше %1 записей в каждом — больше, чем может сосчитать её первичный индекс</translation>
    </message>
    <message>
        <source>its data blocks hold too many records each for a primary index to count them</source>
        <translation>в её блоках данных слишком много записей, чтобы первичный индекс мог их сосчитать</translation>
    </message>
    <message>
        <source>its primary index would need more blocks than a file can have</source>
        <translation>её первичному индексу понадобилось бы больше блоков, чем может быть в файле</translation>
    </message>
    <message>
        <source>row %1, field %2: &quot;%3&quot; holds a character that code page %4 cannot hold</source>
        <translation>строка %1, поле %2: в «%3» есть знак, которого нет в кодовой странице %4</translation>
    </message>
    <message>
        <source>row %1, field %2: the timestamp is out of range</source>
        <translation>строка %1, поле %2: отметка времени вне допустимого диапазона</translation>
    </message>
    <message>
        <source>row %1: field %2 (type %3) cannot hold %4</source>
        <translation>строка %1: поле %2 (тип %3) не может содержать %4</translation>
    </message>
    <message>
        <source>row %1: the contents of blob field %2 cannot be read from the blob file of the table it comes from, so they cannot be copied</source>
        <translation>строка %1: содержимое блоб-поля %2 не читается из файла блобов исходной таблицы, поэтому его не скопировать</translation>
    </message>
    <message>
        <source>it is no secondary index</source>
        <translation>это не вторичный индекс</translation>
    </message>
    <message>
        <source>its tie byte is not the table&apos;s</source>
        <translation>его связующий байт не совпадает с байтом таблицы</translation>
    </message>
    <message>
        <source>its fields are not an index&apos;s of this table</source>
        <translation>его поля — не поля индекса этой таблицы</translation>
    </message>
    <message>
        <source>it names field %1, which the table does not have</source>
        <translation>он называет поле %1, которого в таблице нет</translation>
    </message>
    <message>
        <source>its field %1 is not the table&apos;s field %2</source>
        <translation>его поле %1 — не поле %2 таблицы</translation>
    </message>
    <message>
        <source>its last field is no block number</source>
        <translation>его последнее поле — не номер блока</translation>
    </message>
    <message>
        <source>this secondary index does not belong to %1: %2</source>
        <translation>этот вторичный индекс не принадлежит %1: %2</translation>
    </message>
    <message>
        <source>a secondary index needs a keyed table and fields it has</source>
        <translation>вторичному индексу нужна ключевая таблица и поля, которые в ней есть</translation>
    </message>
    <message>
        <source>the table has ten named secondary indexes already</source>
        <translation>у таблицы уже десять именованных вторичных индексов</translation>
    </message>
    <message>
        <source>%1 holds the swap list of another change; open the tables for a run to complete it</source>
        <translation>%1 содержит список замен другого изменения; откройте таблицы для прогона, чтобы его завершить</translation>
    </message>
    <message>
        <source>The run was committed, but its swap list %1 could not be removed (%2); it is removed when the tables are next opened</source>
        <translation>Прогон сохранён, но его список замен %1 не удалось удалить (%2); он будет удалён при следующем открытии таблиц</translation>
    </message>
    <message>
        <source>%1 is not a swap list of this program; move it out of the folder</source>
        <translation>%1 — не список замен этой программы; уберите его из папки</translation>
    </message>
    <message>
        <source>%1 is damaged; move it out of the folder</source>
        <translation>%1 повреждён; уберите его из папки</translation>
    </message>
    <message>
        <source>The new %1 could not be put in place (%2); the change is completed when the tables are next opened for a run</source>
        <translation>Новый %1 не удалось поставить на место (%2); изменение будет завершено при следующем открытии таблиц для прогона</translation>
    </message>
    <message>
        <source>%1 holds a change that a run left unfinished, but %2 is no longer the file that change was made on: it was replaced or changed since. Nothing was changed. If the tables in the folder are the ones to keep, delete %3 and run again</source>
        <translation>%1 содержит изменение, которое прогон не завершил, но %2 уже не тот файл, над которым это изменение делалось: с тех пор его заменили или изменили. Ничего не изменено. Если нужно сохранить таблицы, которые сейчас в папке, удалите %3 и запустите снова</translation>
    </message>
    <message>
        <source>%1 cannot be removed; close the programs that use the database</source>
        <translation>%1 не удаётся удалить; закройте программы, работающие с базой</translation>
    </message>
    <message>
        <source>the table is in use by another program, which holds the lock file %1. Close the programs that use the database, then try again</source>
        <translation>таблица занята другой программой, которая держит файл блокировки %1. Закройте программы, работающие с базой, и повторите</translation>
    </message>
    <message>
        <source>the table may be in use by another program: the lock file %1 is in the folder. Close the programs that use the database; if none of them runs, the lock file was left by one that stopped and can be deleted</source>
        <translation>таблица, возможно, занята другой программой: в папке есть файл блокировки %1. Закройте программы, работающие с базой; если ни одна из них не запущена, файл оставила остановившаяся программа, и его можно удалить</translation>
    </message>
    <message>
        <source>the file has %1 names (hard links); a change replaces it by a new file under this name only, which would part them. Keep one name and run again</source>
        <translation>у файла %1 имён (жёстких ссылок); изменение заменяет его новым файлом только под этим именем, и они разделятся. Оставьте одно имя и запустите снова</translation>
    </message>
    <message>
        <source>its owner and access rights cannot be set</source>
        <translation>не удаётся задать его владельца и права доступа</translation>
    </message>
    <message>
        <source>the file is too short for a Paradox table</source>
        <translation>файл слишком короток для таблицы Paradox</translation>
    </message>
    <message>
        <source>not a Paradox table, or its header is damaged</source>
        <translation>это не таблица Paradox, или её заголовок повреждён</translation>
    </message>
    <message>
        <source>the header names %1 key fields but the table has %2 fields</source>
        <translation>в заголовке %1 ключевых полей, а в таблице %2 полей</translation>
    </message>
    <message>
        <source>a record of %1 bytes does not fit in a block of %2 bytes</source>
        <translation>запись в %1 байт не помещается в блок в %2 байт</translation>
    </message>
    <message>
        <source>the table is encrypted (password protected)</source>
        <translation>таблица зашифрована (защищена паролем)</translation>
    </message>
    <message>
        <source>the field list does not fit in the header</source>
        <translation>список полей не помещается в заголовок</translation>
    </message>
    <message>
        <source>the field names do not fit in the header</source>
        <translation>имена полей не помещаются в заголовок</translation>
    </message>
    <message>
        <source>field %1 has the unknown type 0x%2</source>
        <translation>у поля %1 неизвестный тип 0x%2</translation>
    </message>
    <message>
        <source>field %1 of type %2 cannot be %3 bytes long</source>
        <translation>поле %1 типа %2 не может иметь длину %3 байт</translation>
    </message>
    <message>
        <source>the fields take %1 bytes but a record has %2</source>
        <translation>поля занимают %1 байт, а запись — %2</translation>
    </message>
    <message>
        <source>the index&apos;s field numbers do not fit in its header</source>
        <translation>номера полей индекса не помещаются в его заголовок</translation>
    </message>
    <message>
        <source>%1 records need more blocks than a table of %2 KB blocks can have</source>
        <translation>%1 записям нужно больше блоков, чем может быть у таблицы с блоками по %2 КБ</translation>
    </message>
    <message>
        <source>the validity file is cut short (%1 bytes)</source>
        <translation>файл проверок обрезан (%1 байт)</translation>
    </message>
    <message>
        <source>the validity file does not belong to the table (its bytes 0 and 1 are %1 and %2, the table&apos;s bytes 0x2E and 0x39 are %3 and %4)</source>
        <translation>файл проверок не принадлежит таблице (его байты 0 и 1 — %1 и %2, байты таблицы 0x2E и 0x39 — %3 и %4)</translation>
    </message>
    <message>
        <source>a validity file of a table before Paradox 4, which this program cannot read</source>
        <translation>файл проверок таблицы версии до Paradox 4, который эта программа не читает</translation>
    </message>
    <message>
        <source>its footer lies outside the file</source>
        <translation>его окончание лежит за пределами файла</translation>
    </message>
    <message>
        <source>its list of fields lies outside the file</source>
        <translation>его список полей лежит за пределами файла</translation>
    </message>
    <message>
        <source>its field names are cut short</source>
        <translation>имена его полей обрезаны</translation>
    </message>
    <message>
        <source>the validity file does not belong to the table: it has checks for a field %1 the table does not have</source>
        <translation>файл проверок не принадлежит таблице: в нём проверки поля %1, которого в таблице нет</translation>
    </message>
    <message>
        <source>without a name</source>
        <translation>без имени</translation>
    </message>
    <message>
        <source>a validity check runs past the footer</source>
        <translation>проверка выходит за окончание файла</translation>
    </message>
    <message>
        <source>a validity check names field %1 of %2</source>
        <translation>проверка называет поле %1 из %2</translation>
    </message>
    <message>
        <source>the table has a maintained secondary index (%1) but no primary key, which this program cannot keep up to date</source>
        <translation>у таблицы есть поддерживаемый вторичный индекс (%1), но нет первичного ключа, а такой индекс эта программа обновлять не умеет</translation>
    </message>
    <message>
        <source>its text is ordered by sort order 0x%1%2, which this program cannot reproduce; the database engine would read an index written in another order wrongly</source>
        <translation>её текст упорядочен по порядку сортировки 0x%1%2, который эта программа воспроизвести не может; ядро базы данных неверно прочло бы индекс, записанный в другом порядке</translation>
    </message>
    <message>
        <source>the table takes part in referential integrity%1 (%2), which the database engine keeps between tables and this program cannot</source>
        <translation>таблица участвует в ссылочной целостности%1 (%2), которую ядро базы данных поддерживает между таблицами, а эта программа — нет</translation>
    </message>
    <message>
        <source>its text key is ordered by sort order 0x%1, which this program cannot reproduce; the database engine would read an index written in another order wrongly</source>
        <translation>её текстовый ключ упорядочен по порядку сортировки 0x%1, который эта программа воспроизвести не может; ядро базы данных неверно прочло бы индекс, записанный в другом порядке</translation>
    </message>
    <message>
        <source>it holds the records of a secondary index, not a table</source>
        <translation>в ней записи вторичного индекса, а не таблица</translation>
    </message>
    <message>
        <source>%1 is not a database file</source>
        <translation>%1 — не файл базы данных</translation>
    </message>
    <message>
        <source>%1: the table is damaged (%2); nothing was changed. Restore it from a backup</source>
        <translation>%1: таблица повреждена (%2); ничего не изменено. Восстановите её из резервной копии</translation>
    </message>
    <message>
        <source>%1 cannot be opened (%2)</source>
        <translation>%1 не открывается (%2)</translation>
    </message>
    <message>
        <source>SQLite cannot open a table whose full path is longer than %1 bytes (this one has %2); move the folder to a shorter path</source>
        <translation>SQLite не открывает таблицу, полный путь которой длиннее %1 байт (у этой %2); перенесите папку по более короткому пути</translation>
    </message>
    <message>
        <source>%1 is not an SQLite table</source>
        <translation>%1 — не таблица SQLite</translation>
    </message>
    <message>
        <source>%1 cannot be switched to a rollback journal; it may be in use by another program</source>
        <translation>%1 не удаётся перевести на журнал отката; возможно, с ней работает другая программа</translation>
    </message>
    <message>
        <source>Table %1 in %2 has no row identity (WITHOUT ROWID) and cannot be edited</source>
        <translation>Таблица %1 в %2 без идентификатора строк (WITHOUT ROWID), её нельзя изменять</translation>
    </message>
    <message>
        <source>%1: the row would share the unique key %2 with the row %3</source>
        <translation>%1: у строки был бы тот же уникальный ключ %2, что у строки %3</translation>
    </message>
    <message>
        <source>the file is cut short or was changed by another program (%1 bytes where its header counts %2 pages of %3 bytes); nothing was changed. Restore the table from a backup</source>
        <translation>файл обрезан или изменён другой программой (%1 байт, а по заголовку %2 страниц по %3 байт); ничего не изменено. Восстановите таблицу из резервной копии</translation>
    </message>
    <message>
        <source>the table is damaged (%1); nothing was changed. Restore it from a backup</source>
        <translation>таблица повреждена (%1); ничего не изменено. Восстановите её из резервной копии</translation>
    </message>
    <message>
        <source>another program cut the file short during the run (%1 bytes, %2 when the run began); the run&apos;s changes were rolled back. Restore the table from a backup</source>
        <translation>другая программа обрезала файл во время прогона (%1 байт, в начале прогона было %2); изменения прогона отменены. Восстановите таблицу из резервной копии</translation>
    </message>
    <message>
        <source>disk I/O error</source>
        <translation>ошибка ввода-вывода диска</translation>
    </message>
    <message>
        <source>%1 %2 what the run changed in the tables; do not delete %3: the next run, or any program that opens the tables, puts the rows back</source>
        <translation>%1 %2 изменений, внесённых прогоном в таблицы; не удаляйте %3: следующий прогон или любая программа, открывшая таблицы, вернёт строки</translation>
    </message>
    <message>
        <source>holds the rows as they were before</source>
        <translation>хранит строки в том виде, в каком они были до</translation>
    </message>
    <message>
        <source>hold the rows as they were before</source>
        <translation>хранят строки в том виде, в каком они были до</translation>
    </message>
    <message>
        <source> as </source>
        <translation> как </translation>
    </message>
    <message>
        <source> without regard to case</source>
        <translation> без учёта регистра</translation>
    </message>
    <message>
        <source>it</source>
        <translation>его</translation>
    </message>
    <message>
        <source>them</source>
        <translation>их</translation>
    </message>
    <message>
        <source>a row of the run held values of more than 16 MB before it, which undo cannot put back</source>
        <translation>строка прогона до него хранила значения больше 16 МБ, и отмена не может их вернуть</translation>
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
<context>
    <name>Record</name>
    <message>
        <source>Run at: %1</source>
        <translation>Время прогона: %1</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Папка: %1</translation>
    </message>
    <message>
        <source>Rows dated after: %1</source>
        <translation>Строки с датой позже: %1</translation>
    </message>
    <message>
        <source>Rows restored from the archive: %1</source>
        <translation>Строк возвращено из архива: %1</translation>
    </message>
    <message>
        <source>History rows deleted: %1</source>
        <translation>Строк истории удалено: %1</translation>
    </message>
    <message>
        <source>Dates processed: %1</source>
        <translation>Дат обработано: %1</translation>
    </message>
    <message>
        <source>Duplicates removed: %1</source>
        <translation>Повторов удалено: %1</translation>
    </message>
    <message>
        <source>  of them the same only once names are cut to %1 characters: %2</source>
        <translation>  из них совпали только после обрезки названий до %1 символов: %2</translation>
    </message>
    <message>
        <source>Rows renumbered: %1</source>
        <translation>Строк перенумеровано: %1</translation>
    </message>
    <message>
        <source>Names cut to %1 characters: %2</source>
        <translation>Названий обрезано до %1 символов: %2</translation>
    </message>
    <message>
        <source>Other values normalised: %1</source>
        <translation>Других значений исправлено: %1</translation>
    </message>
    <message>
        <source>Changes row by row: %1 in %2 (advrestore-cli history --report FILE gives them as CSV)</source>
        <translation>Изменений по строкам: %1 в %2 (advrestore-cli history --report ФАЙЛ выдаёт их в CSV)</translation>
    </message>
    <message>
        <source>Undo: not possible, the tables&apos; rows cannot be found again once written</source>
        <translation>Отмена: невозможна, строки таблиц после записи не найти снова</translation>
    </message>
</context>
</TS>
