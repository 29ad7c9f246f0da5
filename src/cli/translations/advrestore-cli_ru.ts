<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Cli</name>
    <message>
        <source>advrestore-cli %1: repairs the advertising database of a broadcasting installation.</source>
        <translation>advrestore-cli %1: восстанавливает базу данных рекламы вещательной станции.</translation>
    </message>
    <message>
        <source>Usage: %1</source>
        <translation>Вызов: %1</translation>
    </message>
    <message>
        <source>Each command&apos;s options: %1</source>
        <translation>Параметры каждой команды: %1</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Команды:</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Параметры:</translation>
    </message>
    <message>
        <source>shows this help</source>
        <translation>показывает эту справку</translation>
    </message>
    <message>
        <source>shows the version</source>
        <translation>показывает версию</translation>
    </message>
    <message>
        <source>Exit codes:</source>
        <translation>Коды завершения:</translation>
    </message>
    <message>
        <source>done</source>
        <translation>выполнено</translation>
    </message>
    <message>
        <source>the work failed; the message says why, and the tables are as before</source>
        <translation>работа не удалась; сообщение говорит почему, таблицы остались прежними</translation>
    </message>
    <message>
        <source>the folder does not exist</source>
        <translation>папка не существует</translation>
    </message>
    <message>
        <source>the command line is wrong</source>
        <translation>командная строка неверна</translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation>Команда не указана.</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;.</source>
        <translation>Неизвестная команда «%1».</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[параметры]</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Аргументы:</translation>
    </message>
    <message>
        <source>(default: %1)</source>
        <translation>(по умолчанию: %1)</translation>
    </message>
    <message>
        <source>The command line is wrong: %1</source>
        <translation>Командная строка неверна: %1</translation>
    </message>
    <message>
        <source>%1 has no option &quot;%2&quot;.</source>
        <translation>У команды %1 нет параметра «%2».</translation>
    </message>
    <message>
        <source>%1 takes %2.</source>
        <translation>Команда %1 принимает %2.</translation>
    </message>
    <message>
        <source>the whole run, with progress and a summary</source>
        <translation>весь перенос, с ходом процесса и итогами</translation>
    </message>
    <message>
        <source>Moves the archive rows dated after yesterday back into the schedule, removes
duplicate assignments and renumbers each time slot, on the tables AdvBlock.db
and AdvStore.db of FOLDER. The run is one transaction: it completes or changes
nothing.</source>
        <translation>Переносит строки архива с датой позже вчерашней обратно в расписание, удаляет
повторные назначения и заново нумерует каждый временной слот в таблицах
AdvBlock.db и AdvStore.db папки FOLDER. Перенос — одна транзакция: он либо
выполняется целиком, либо ничего не меняет.</translation>
    </message>
    <message>
        <source>the folder of the database</source>
        <translation>папка базы данных</translation>
    </message>
    <message>
        <source>Rows restored from the archive:</source>
        <translation>Строк возвращено из архива:</translation>
    </message>
    <message>
        <source>History rows deleted:</source>
        <translation>Строк истории удалено:</translation>
    </message>
    <message>
        <source>Dates processed:</source>
        <translation>Дат обработано:</translation>
    </message>
    <message>
        <source>Duplicates removed:</source>
        <translation>Повторов удалено:</translation>
    </message>
    <message>
        <source>Rows renumbered:</source>
        <translation>Строк перенумеровано:</translation>
    </message>
    <message>
        <source>  of them the same only once cut:</source>
        <translation>  из них совпали только после обрезки:</translation>
    </message>
    <message>
        <source>Names cut to %1 characters:</source>
        <translation>Названий обрезано до %1 символов:</translation>
    </message>
    <message>
        <source>Other values normalised:</source>
        <translation>Других значений исправлено:</translation>
    </message>
    <message>
        <source>Time taken:</source>
        <translation>Затрачено времени:</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>Dry run of %1</source>
        <translation>Пробный перенос в %1</translation>
    </message>
    <message>
        <source>Run on %1</source>
        <translation>Перенос в %1</translation>
    </message>
    <message>
        <source>Dry run: rolled back, nothing was changed.</source>
        <translation>Пробный перенос: откачен, ничего не изменено.</translation>
    </message>
    <message>
        <source>does the whole run and reports it, then rolls it back</source>
        <translation>выполняет весь перенос и сообщает итоги, затем откатывает его</translation>
    </message>
    <message>
        <source>writes a demo database (refuses to overwrite without --force)</source>
        <translation>записывает демонстрационную базу (без --force не перезаписывает)</translation>
    </message>
    <message>
        <source>Writes a demo database into FOLDER, as SQLite tables or, with --format paradox,
as Paradox 7 tables in code page 1251. --duplicates, --misnumbered and
--scattered make it change-heavy: many duplicates and wrong numbers, each
date&apos;s rows all over the file.</source>
        <translation>Записывает демонстрационную базу в папку FOLDER: таблицы SQLite или, с
--format paradox, таблицы Paradox 7 в кодовой странице 1251. --duplicates,
--misnumbered и --scattered дают много изменений: много повторов и неверных
номеров, строки каждой даты разбросаны по всему файлу.</translation>
    </message>
    <message>
        <source>the folder to write the tables into</source>
        <translation>папка, в которую записываются таблицы</translation>
    </message>
    <message>
        <source>--archive and --schedule take a number of rows, 0 or more.</source>
        <translation>--archive и --schedule принимают число строк, 0 или больше.</translation>
    </message>
    <message>
        <source>--seed takes a whole number.</source>
        <translation>--seed принимает целое число.</translation>
    </message>
    <message>
        <source>--format takes sqlite or paradox.</source>
        <translation>--format принимает sqlite или paradox.</translation>
    </message>
    <message>
        <source>--%1 takes a percent from 0 to 100.</source>
        <translation>--%1 принимает процент от 0 до 100.</translation>
    </message>
    <message>
        <source>Demo database written to %1: %2 schedule rows, %3 archive rows.</source>
        <translation>Демонстрационная база записана в %1: строк расписания %2, строк архива %3.</translation>
    </message>
    <message>
        <source>archive rows</source>
        <translation>строк архива</translation>
    </message>
    <message>
        <source>schedule rows</source>
        <translation>строк расписания</translation>
    </message>
    <message>
        <source>seed of the random rows</source>
        <translation>начальное значение случайных строк</translation>
    </message>
    <message>
        <source>replaces tables that already exist</source>
        <translation>заменяет уже существующие таблицы</translation>
    </message>
    <message>
        <source>sqlite or paradox</source>
        <translation>sqlite или paradox</translation>
    </message>
    <message>
        <source>percent of rows that repeat a spot of their slot (about 1)</source>
        <translation>процент строк, повторяющих ролик своего слота (около 1)</translation>
    </message>
    <message>
        <source>percent of rows whose number is off (about 5)</source>
        <translation>процент строк с неверным номером (около 5)</translation>
    </message>
    <message>
        <source>writes the rows in no order of date, as a table grown by appends</source>
        <translation>записывает строки без порядка дат, как в таблице, росшей добавлением</translation>
    </message>
    <message>
        <source>writes the schedule in the order of booking, up to 28 days ahead</source>
        <translation>записывает расписание в порядке бронирования, до 28 дней вперёд</translation>
    </message>
    <message>
        <source>--scattered and --booking are two orders of the rows: give one.</source>
        <translation>--scattered и --booking задают два разных порядка строк: укажите один.</translation>
    </message>
    <message>
        <source>Paradox: keys the schedule on its identity field FId</source>
        <translation>Paradox: делает ключом расписания его поле-идентификатор FId</translation>
    </message>
    <message>
        <source>Paradox: adds a secondary index to the keyed schedule, e.g. FDate, FDate+FTime, FName:nocase, FDate:desc (may be repeated)</source>
        <translation>Paradox: добавляет вторичный индекс к расписанию с ключом, например FDate, FDate+FTime, FName:nocase, FDate:desc (можно повторять)</translation>
    </message>
    <message>
        <source>--index takes FIELD[+FIELD...][:nocase][:desc], not &quot;%1&quot;.</source>
        <translation>--index принимает ПОЛЕ[+ПОЛЕ...][:nocase][:desc], а не «%1».</translation>
    </message>
    <message>
        <source>--keyed and --index make Paradox tables: give --format paradox.</source>
        <translation>--keyed и --index относятся к таблицам Paradox: укажите --format paradox.</translation>
    </message>
    <message>
        <source>--index needs --keyed: a secondary index belongs to a keyed table.</source>
        <translation>--index требует --keyed: вторичный индекс бывает только у таблицы с ключом.</translation>
    </message>
    <message>
        <source>checks the tables of a folder and changes nothing</source>
        <translation>проверяет таблицы папки, ничего не меняя</translation>
    </message>
    <message>
        <source>Reads both tables of FOLDER and everything beside them and prints a line for
each problem found: a header against the file&apos;s size, the block chain, the
primary index, each secondary index against its table, a validity file&apos;s tie;
for SQLite, its integrity check and the fields a run needs. Then a summary.
Exit 0 when healthy, 65 when a table needs a person. Changes no byte.</source>
        <translation>Читает обе таблицы папки FOLDER и всё, что лежит рядом с ними, и выводит по строке
на каждую найденную проблему: заголовок против размера файла, цепочка блоков,
первичный индекс, каждый вторичный индекс против своей таблицы, привязка файла
проверок; для SQLite — её проверка целостности и поля, нужные переносу. Затем итог.
Код 0, если всё в порядке, 65, если таблице нужен человек. Не меняет ни байта.</translation>
    </message>
    <message>
        <source>%1 and %2 in %3: no problem found.</source>
        <translation>%1 и %2 в %3: проблем не найдено.</translation>
    </message>
    <message numerus="yes">
        <source>%1 and %2 in %3: %n problem(s) found.</source>
        <translation>
            <numerusform>%1 и %2 в %3: найдена %n проблема.</numerusform>
            <numerusform>%1 и %2 в %3: найдено %n проблемы.</numerusform>
            <numerusform>%1 и %2 в %3: найдено %n проблем.</numerusform>
        </translation>
    </message>
    <message>
        <source>prints a table (SQLite or Paradox) as CSV</source>
        <translation>выводит таблицу (SQLite или Paradox) в виде CSV</translation>
    </message>
    <message>
        <source>Prints a table (SQLite or Paradox) as CSV: the field names, then the
records. With --excel, as the user&apos;s spreadsheet opens it: a byte order
mark and the locale&apos;s list separator.</source>
        <translation>Выводит таблицу (SQLite или Paradox) в виде CSV: имена полей, затем
записи. С --excel — так, как её откроет электронная таблица пользователя:
с меткой порядка байтов и разделителем списков языка системы.</translation>
    </message>
    <message>
        <source>adds a second line with each field&apos;s type</source>
        <translation>добавляет вторую строку с типом каждого поля</translation>
    </message>
    <message>
        <source>writes a byte order mark and separates fields with the locale&apos;s list
separator (a semicolon where numbers take a decimal comma)</source>
        <translation>пишет метку порядка байтов и разделяет поля разделителем списков
языка системы (точкой с запятой, где в числах десятичная запятая)</translation>
    </message>
    <message>
        <source>Writing the demo tables</source>
        <translation>Запись демонстрационных таблиц</translation>
    </message>
    <message>
        <source>Writing the report</source>
        <translation>Запись отчёта</translation>
    </message>
    <message>
        <source>Dumping %1</source>
        <translation>Выгрузка %1</translation>
    </message>
    <message>
        <source>the table file</source>
        <translation>файл таблицы</translation>
    </message>
    <message>
        <source>--codepage takes a code page number such as 1251.</source>
        <translation>--codepage принимает номер кодовой страницы, например 1251.</translation>
    </message>
    <message>
        <source>reads a Paradox table&apos;s text in code page N instead of its header&apos;s</source>
        <translation>читает текст таблицы Paradox в кодовой странице N вместо указанной в заголовке</translation>
    </message>
    <message>
        <source>%1 rows/s</source>
        <translation>%1 строк/с</translation>
    </message>
    <message>
        <source>done (warnings, if any, on the error output)</source>
        <translation>выполнено (предупреждения, если есть, — в выводе ошибок)</translation>
    </message>
    <message>
        <source>a table or the folder is in use by another program: try again later
(--wait SECONDS waits longer for it)</source>
        <translation>таблица или папка занята другой программой: повторите позже
(--wait SECONDS ждёт её дольше)</translation>
    </message>
    <message>
        <source>a table or its data needs a person: damaged, read-only, missing,
a key violation or a value a field cannot hold</source>
        <translation>таблица или её данные требуют человека: повреждена, только для чтения,
нет таблицы, повтор ключа или значение, которое поле не вмещает</translation>
    </message>
    <message>
        <source>the disk or the system failed: a full disk, a failed write or read</source>
        <translation>сбой диска или системы: диск заполнен, запись или чтение не удались</translation>
    </message>
    <message>
        <source>the work failed for another reason</source>
        <translation>работа не удалась по другой причине</translation>
    </message>
    <message>
        <source>On every failure the message says why, and the tables are as before.</source>
        <translation>При любой неудаче сообщение говорит почему, а таблицы остаются прежними.</translation>
    </message>
    <message>
        <source>waits up to SECONDS for a table or the folder that
another program holds</source>
        <translation>ждёт до SECONDS секунд таблицу или папку,
занятую другой программой</translation>
    </message>
    <message>
        <source>appends the outcome (the summary, or the error and
its exit code) to FILE, with the time</source>
        <translation>дописывает в FILE итог (сводку или ошибку и её
код завершения) со временем</translation>
    </message>
    <message>
        <source>Warning: the log %1 cannot be written: %2</source>
        <translation>Предупреждение: журнал %1 не записывается: %2</translation>
    </message>
    <message>
        <source>--wait takes a number of seconds from 0 to 86400.</source>
        <translation>--wait принимает число секунд от 0 до 86400.</translation>
    </message>
    <message>
        <source>--log takes the path of a file.</source>
        <translation>--log принимает путь к файлу.</translation>
    </message>
    <message>
        <source>exit %1: %2</source>
        <translation>код %1: %2</translation>
    </message>
    <message>
        <source>dry run, nothing changed</source>
        <translation>пробный прогон, ничего не изменено</translation>
    </message>
    <message>
        <source>Nothing to undo: no run on %1 is recorded that could be undone.</source>
        <translation>Отменять нечего: в %1 не записано ни одного переноса, который можно отменить.</translation>
    </message>
    <message>
        <source>The output could not be written: %1</source>
        <translation>Вывод не удалось записать: %1</translation>
    </message>
    <message>
        <source>the system refused a write</source>
        <translation>система отказала в записи</translation>
    </message>
    <message>
        <source>(an undo of it ended at its commit: the next undo finds out whether it took it back)</source>
        <translation>(его отмена прервана на фиксации: следующая отмена выяснит, отменён ли он)</translation>
    </message>
    <message>
        <source>Warning: %1</source>
        <translation>Предупреждение: %1</translation>
    </message>
    <message>
        <source>writes the run&apos;s changes row by row to FILE, as CSV for a spreadsheet
(with --dry-run: the changes the run would make)</source>
        <translation>записывает изменения переноса построчно в FILE, в CSV для таблиц
(с --dry-run: изменения, которые перенос сделал бы)</translation>
    </message>
    <message>
        <source>keeps no record of the run in the folder&apos;s advrestore-history</source>
        <translation>не сохраняет запись о переносе в папке advrestore-history</translation>
    </message>
    <message>
        <source>The report %1 cannot be written: %2</source>
        <translation>Отчёт %1 не записывается: %2</translation>
    </message>
    <message>
        <source>Record of the run:</source>
        <translation>Запись о переносе:</translation>
    </message>
    <message>
        <source>Changes row by row:</source>
        <translation>Изменения построчно:</translation>
    </message>
    <message>
        <source>%1 in %2</source>
        <translation>%1 в %2</translation>
    </message>
    <message>
        <source>lists the recorded runs on a folder</source>
        <translation>перечисляет записанные переносы папки</translation>
    </message>
    <message>
        <source>Lists the runs on FOLDER that its record keeps (the folder advrestore-history
beside the tables), newest first: each run&apos;s summary and the file of its
changes row by row. With --report, writes a run&apos;s changes as CSV instead.</source>
        <translation>Перечисляет переносы в папке FOLDER, которые хранит её запись (папка
advrestore-history рядом с таблицами), начиная с последнего: итоги каждого
переноса и файл его изменений построчно. С --report вместо этого записывает
изменения переноса в CSV.</translation>
    </message>
    <message>
        <source>writes the changes of the newest run (or of --run) row by row to FILE,
as CSV for a spreadsheet</source>
        <translation>записывает изменения последнего переноса (или переноса --run) построчно
в FILE, в CSV для таблиц</translation>
    </message>
    <message>
        <source>the run to report, by the name history lists</source>
        <translation>перенос для отчёта, по имени из списка history</translation>
    </message>
    <message>
        <source>--run goes with --report.</source>
        <translation>--run задаётся вместе с --report.</translation>
    </message>
    <message>
        <source>No run of %1 is recorded in %2.</source>
        <translation>Перенос %1 в %2 не записан.</translation>
    </message>
    <message>
        <source>The changes of the run of %1 row by row: %2 in %3</source>
        <translation>Изменения переноса %1 построчно: %2 в %3</translation>
    </message>
    <message>
        <source>No run is recorded in %1.</source>
        <translation>В %1 не записано ни одного переноса.</translation>
    </message>
    <message>
        <source>No run is recorded in %1; no report was written.</source>
        <translation>В %1 не записано ни одного переноса; отчёт не записан.</translation>
    </message>
    <message>
        <source>(ended at its commit: the tables may or may not hold its changes)</source>
        <translation>(прерван при сохранении: таблицы могут содержать его изменения или нет)</translation>
    </message>
    <message>
        <source>takes back the last recorded run on a folder</source>
        <translation>отменяет последний записанный перенос папки</translation>
    </message>
    <message>
        <source>Puts both tables of FOLDER back as they were before the newest recorded run that
is not undone yet, in one transaction; run again, it takes back the run before.
It refuses, changing nothing, when a row that run left was changed since.</source>
        <translation>Возвращает обе таблицы папки FOLDER в состояние до последнего записанного и ещё
не отменённого переноса, одной транзакцией; повторный вызов отменяет предыдущий
перенос. Отказывает, ничего не меняя, если строку после переноса уже изменили.</translation>
    </message>
    <message>
        <source>Rows put back into the archive:</source>
        <translation>Строк возвращено в архив:</translation>
    </message>
    <message>
        <source>Rows taken out of the schedule:</source>
        <translation>Строк убрано из расписания:</translation>
    </message>
    <message>
        <source>Rows put back into the schedule:</source>
        <translation>Строк возвращено в расписание:</translation>
    </message>
    <message>
        <source>Rows given back their values:</source>
        <translation>Строк с возвращёнными значениями:</translation>
    </message>
    <message>
        <source>The run of %1 is undone.</source>
        <translation>Перенос %1 отменён.</translation>
    </message>
    <message>
        <source>(undone)</source>
        <translation>(отменён)</translation>
    </message>
</context>
</TS>
